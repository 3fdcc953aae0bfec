#pragma once

// Asked by the data manager before a clean-up runs; the application delegate answers no while its
// add-source sheet is open, so that nothing the sheet is about to add disappears under it.
class DataManagerDelegate {
public:
    virtual ~DataManagerDelegate() = default;
    virtual bool dataManagerCanCleanup() = 0;
};
