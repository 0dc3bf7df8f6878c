// Running a program on Windows: CreateProcessW with pipes for its three
// standard streams, read on threads of their own.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <psapi.h>

#include <cwchar>
#include <stdexcept>
#include <thread>

#include "support/run_program.h"

namespace db0::test {

namespace {

// One argument as the C runtime's parser reads it back: quoted when it
// holds a space, a tab or a quote (or is empty), with the backslashes
// before a quote doubled.
void append_quoted(std::wstring& line, const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

// Arguments are UTF-8, as the programs read their wide command line.
std::wstring wide(const std::string& s)
{
    std::wstring w(s.size(), L'\0');
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), int(w.size()));
    w.resize(size_t(n > 0 ? n : 0));
    return w;
}

struct Pipe {
    HANDLE ours = nullptr;
    HANDLE theirs = nullptr;
};

// A pipe whose child end is inherited and whose own end is not.
Pipe make_pipe(bool child_reads)
{
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, &sa, 1 << 16))
        throw std::runtime_error("CreatePipe failed");
    Pipe p = child_reads ? Pipe{write, read} : Pipe{read, write};
    ::SetHandleInformation(p.ours, HANDLE_FLAG_INHERIT, 0);
    return p;
}

void drain(HANDLE from, std::string& sink, bool& cut)
{
    char buf[65536];
    DWORD n = 0;
    while (::ReadFile(from, buf, sizeof buf, &n, nullptr) && n != 0) {
        const size_t room = OUTPUT_KEPT - sink.size();
        sink.append(buf, n < room ? n : room);
        cut |= n > room;
    }
}

// The environment block of a child: this process's own, with `extra`
// ("NAME=value" each) set over it; empty when there is nothing to add.
std::wstring environment_block(const std::vector<std::string>& extra)
{
    if (extra.empty())
        return {};
    std::vector<std::wstring> entries;
    if (wchar_t* own = ::GetEnvironmentStringsW(); own != nullptr) {
        for (const wchar_t* e = own; *e != L'\0'; e += std::wcslen(e) + 1)
            entries.emplace_back(e);
        ::FreeEnvironmentStringsW(own);
    }
    for (const std::string& e : extra) {
        const std::wstring w = wide(e);
        const std::wstring name = w.substr(0, w.find(L'=') + 1);
        std::erase_if(entries,
                      [&](const std::wstring& x) { return ::_wcsnicmp(x.c_str(), name.c_str(), name.size()) == 0; });
        entries.push_back(w);
    }
    std::wstring block;
    for (const std::wstring& e : entries)
        block += e + L'\0';
    return block + L'\0';
}

}  // namespace

bool program_wrapped()
{
    return false;
}

ProgramResult run_program(const std::filesystem::path& program, const ProgramOptions& options)
{
    std::wstring line;
    append_quoted(line, program.wstring());
    for (const std::string& a : options.args) {
        line += L' ';
        append_quoted(line, wide(a));
    }
    const std::wstring cwd = options.cwd.empty() ? std::wstring() : options.cwd.wstring();
    std::wstring environment = environment_block(options.environment);
    Pipe in, out, err;
    PROCESS_INFORMATION pi{};
    ProgramResult result;
    // Under wine on a loaded machine a start now and then fails for
    // nothing the test did; a few tries tell that from a program that
    // can't be started.
    DWORD start_error = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt != 0)
            ::Sleep(200);
        in = make_pipe(true);
        out = make_pipe(false);
        err = make_pipe(false);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in.theirs;
        si.hStdOutput = out.theirs;
        si.hStdError = err.theirs;
        const BOOL started = ::CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, TRUE,
                                              CREATE_UNICODE_ENVIRONMENT,
                                              environment.empty() ? nullptr : environment.data(),
                                              cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
        start_error = started ? 0 : ::GetLastError();
        ::CloseHandle(in.theirs);
        ::CloseHandle(out.theirs);
        ::CloseHandle(err.theirs);
        if (started)
            break;
        ::CloseHandle(in.ours);
        ::CloseHandle(out.ours);
        ::CloseHandle(err.ours);
    }
    if (start_error != 0) {
        result.status = 127;
        result.err = "CreateProcessW failed: error " + std::to_string(start_error) + "\n";
        return result;
    }
    bool out_cut = false, err_cut = false;
    std::thread out_reader([&] { drain(out.ours, result.out, out_cut); });
    std::thread err_reader([&] { drain(err.ours, result.err, err_cut); });
    if (!options.stdin_data.empty()) {
        DWORD n = 0;
        ::WriteFile(in.ours, options.stdin_data.data(), DWORD(options.stdin_data.size()), &n, nullptr);
    }
    ::CloseHandle(in.ours);
    if (::WaitForSingleObject(pi.hProcess, DWORD(options.timeout_seconds) * 1000) == WAIT_TIMEOUT) {
        ::TerminateProcess(pi.hProcess, 1);
        ::WaitForSingleObject(pi.hProcess, INFINITE);
        result.timed_out = true;
    }
    out_reader.join();
    err_reader.join();
    ::CloseHandle(out.ours);
    ::CloseHandle(err.ours);
    result.output_cut = out_cut || err_cut;

    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    // An exception that ended the program (an access violation, say) is
    // its exit code: the Windows counterpart of a signal.
    if (code >= 0xC0000000u) {
        result.signal = int(code);
    } else {
        result.status = int(code);
    }
    PROCESS_MEMORY_COUNTERS memory{};
    if (::K32GetProcessMemoryInfo(pi.hProcess, &memory, sizeof memory))
        result.max_rss_kb = long(memory.PeakWorkingSetSize / 1024);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return result;
}

}  // namespace db0::test
