#pragma once

namespace shell {

// Sets what the process needs before its QApplication exists; the application and the UI tests both
// call it, so both run with the same media back end and allocator set-up. Values the environment
// already sets are kept.
void prepareProcessEnvironment();

} // namespace shell
