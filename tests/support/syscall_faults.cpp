/*
 * Makes chosen system calls fail in the calling process by giving the kernel small classic BPF
 * programs through seccomp. Each filter loads the call's number, jumps on it and, where the number
 * alone doesn't decide, loads halves of the arguments, as one BPF load takes 32 bits. It ends
 * either in SECCOMP_RET_ERRNO, which returns the error without carrying out the call, or in
 * SECCOMP_RET_ALLOW. An installed filter can't be taken off again and passes on through fork and
 * execve, so it belongs in a child process.
 */
#include "support/syscall_faults.h"

#include "support/run_program.h"

#include <cerrno>
#include <cstddef>
#include <linux/filter.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

namespace db0::test {

namespace {

// Where the low and the high half of a 64-bit argument lie.
constexpr unsigned arg_low(unsigned n)
{
    // The struct's args start at byte 16, so on a little-endian machine argument 3 has its low
    // half at 16 + 24 = 40 and its high half at 44.
    return unsigned(offsetof(seccomp_data, args) + 8 * n + (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4));
}
constexpr unsigned arg_high(unsigned n)
{
    return unsigned(offsetof(seccomp_data, args) + 8 * n + (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 4 : 0));
}

bool install(sock_filter* filter, unsigned short length)
{
    sock_fprog program{length, filter};
    // The order matters: without no_new_privs the kernel refuses a filter from an unprivileged
    // process. The kernel copies the program, so the caller's array may go out of scope
    // afterwards.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

}  // namespace

bool refuse_new_threads()
{
    constexpr unsigned REFUSE = SECCOMP_RET_ERRNO | EAGAIN;
    // The last two numbers of a BPF_JUMP say how many instructions to skip when the test holds and
    // when it doesn't. clone3 is refused whatever it asks for, because its flags lie in a struct
    // behind a pointer, which a filter can't follow.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, REFUSE),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
        // clone's first argument holds its flags.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_low(0)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, REFUSE),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    return install(filter, sizeof filter / sizeof filter[0]);
}

bool fail_renames(int error)
{
    // The mask keeps the error within the low 16 bits, so that it can't change the action in the
    // upper ones.
    const unsigned fail = SECCOMP_RET_ERRNO | (unsigned(error) & SECCOMP_RET_DATA);
    // Each match skips to the last instruction: rename passes over three, renameat over two,
    // renameat2 over one. An instruction put in between changes these counts.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rename, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, fail),
    };
    return install(filter, sizeof filter / sizeof filter[0]);
}

bool fail_reads_at(uint64_t offset, int error)
{
    // Both halves must match: for offset 0x100000010 the low half is 0x10 and the high half 1, so
    // a read at 0x10 passes the first test and is allowed by the second. Only the offset where a
    // read starts counts; one that starts earlier and runs across it works.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pread64, 0, 5),
        // pread64's fourth argument is the offset.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_low(3)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(offset), 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_high(3)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(offset >> 32), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    return install(filter, sizeof filter / sizeof filter[0]);
}

// GCC tells of its sanitizers by macros, Clang through __has_feature. That test has an #if of its
// own, since a preprocessor without __has_feature can't parse it.
bool sanitized_build()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#endif
#endif
    return false;
}

bool file_writes_can_be_failed()
{
    return !sanitized_build() && !program_wrapped();
}

bool fail_file_writes(int error)
{
    constexpr unsigned FIRST_FILE = 3;
    const unsigned fail = SECCOMP_RET_ERRNO | (unsigned(error) & SECCOMP_RET_DATA);
    // A copy_file_range into descriptors 0 to 2 skips eight instructions, straight to the final
    // allow. The comparison is unsigned, so descriptor -1 counts as a file and gets the chosen
    // error too.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_copy_file_range, 0, 3),
        // copy_file_range writes to its third argument.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_low(2)),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, FIRST_FILE, 0, 8),
        BPF_STMT(BPF_RET | BPF_K, fail),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwrite64, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_writev, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwritev, 0, 3),
        // The others write to their first.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_low(0)),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, FIRST_FILE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, fail),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    return install(filter, sizeof filter / sizeof filter[0]);
}

}  // namespace db0::test
