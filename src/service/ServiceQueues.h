#pragma once

namespace platform {
class DispatchQueue;
}

// The serial queue on which answers that are stored get mapped and written, one at a time in
// arrival order. Made on first use; lives until the process ends.
platform::DispatchQueue& msQueue();
