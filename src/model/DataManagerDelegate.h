#pragma once

#include "platform/SharedInstance.h"

// Asked by the data manager before a clean-up runs; the application delegate answers no while its
// add-source sheet is open, so that nothing the sheet is about to add disappears under it.
class DataManagerDelegate {
public:
    virtual ~DataManagerDelegate() = default;
    virtual bool dataManagerCanCleanup() = 0;

    // Registered without being kept alive: the application owns its delegate. None while unset or gone.
    static std::shared_ptr<DataManagerDelegate> shared() { return Slot::get(); }
    static void setShared(std::shared_ptr<DataManagerDelegate> delegate) { Slot::set(std::move(delegate)); }

private:
    using Slot = platform::SharedInstance<DataManagerDelegate, true>;
};
