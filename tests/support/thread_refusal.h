// Making a child process unable to start threads, as a container's pid
// limit does, without privileges and without a tracer.
#pragma once

namespace db0::test {

// Installs a seccomp filter in the calling process (meant for a
// ProgramOptions::before_exec hook) under which every attempt to start a
// thread fails with EAGAIN: clone3, and clone with CLONE_THREAD. Processes
// can still be made. Returns false when the filter can't be installed.
bool refuse_new_threads();

}  // namespace db0::test
