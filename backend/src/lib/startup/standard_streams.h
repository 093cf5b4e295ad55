// Descriptors 0, 1 and 2 are where the program's input, output and log lines go. Started with any
// of them closed (`reelkite >&- 2>&-`), the next descriptor the program opens would take that
// number, and every log line would land in whatever it opened: the stop-signal pipe, for one,
// which then reads a log line as a request to close.
#pragma once

namespace rk::host {

// Opens /dev/null on each of descriptors 0 to 2 that is closed; those already open are kept.
// Call first thing in main, before anything opens a descriptor. Returns false when one could not
// be filled (no /dev/null): the program then goes on as it would have without this.
bool holdStandardDescriptors();

}  // namespace rk::host
