#pragma once

namespace browser {

// The followers/following segments of the relations tab, as the details pane saves and restores
// them per window tab: 0 followers, 1 following. Main thread only.
class RelationsSwitch {
public:
    virtual ~RelationsSwitch() = default;

    virtual int selectedSegment() const = 0;
    // Selects the segment the way a click does, so that the list shows that segment's users.
    virtual void selectRelationsSegment(int index) = 0;
};

} // namespace browser
