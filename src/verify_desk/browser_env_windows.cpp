// The Windows platform layer: Microsoft Edge from its three install folders,
// then from the App Paths key under HKLM and HKCU; launched with
// CreateProcessW, ended with "taskkill /PID n /T /F" (10 s at most), the
// launched process terminated directly when that does not work.
//
// The process handle stays open until after the kill, so the process id
// cannot be handed to another process while we still mean to end it.
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "verify_desk/browser_env.h"

namespace sh::desk {

namespace {

std::wstring wide(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& s) {
    if (s.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string last_error_text(DWORD code) {
    wchar_t* buf = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text = n && buf ? narrow(std::wstring(buf, n)) : "error " + std::to_string(code);
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// %NAME% references expanded; one the environment does not define stays.
std::string expand(const std::string& text) {
    const std::wstring in = wide(text);
    const DWORD n = ExpandEnvironmentStringsW(in.c_str(), nullptr, 0);
    if (n == 0) return text;
    std::wstring out(n, L'\0');
    if (ExpandEnvironmentStringsW(in.c_str(), out.data(), n) == 0) return text;
    out.resize(n - 1);
    return narrow(out);
}

bool is_regular_file(const std::string& path) {
    const DWORD attr = GetFileAttributesW(wide(path).c_str());
    return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

RegistryRead read_app_path(int hive) {
    RegistryRead read;
    HKEY key = nullptr;
    const HKEY root = hive == 0 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    if (RegOpenKeyExW(root, wide(kEdgeAppPathsKey).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return read;
    DWORD type = 0, size = 0;
    LSTATUS rc = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size);
    if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
        rc = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        if (rc == ERROR_SUCCESS) {
            data.resize(size / sizeof(wchar_t));
            while (!data.empty() && data.back() == L'\0') data.pop_back();
            read.kind = RegistryRead::found;
            read.data = narrow(data);  // as stored: no expansion, quotes kept
        }
    } else if (rc == ERROR_SUCCESS) {
        read.kind = RegistryRead::other_failure;  // not a text value
    }
    RegCloseKey(key);
    return read;
}

// One argument quoted the way CommandLineToArgvW reads it back.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (size_t i = 0;; ++i) {
        size_t slashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++slashes;
        }
        if (i == arg.size()) {
            line.append(slashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            line.append(slashes * 2 + 1, L'\\');
            line += L'"';
        } else {
            line.append(slashes, L'\\');
            line += arg[i];
        }
    }
    line += L'"';
}

std::wstring command_line(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const auto& a : argv) append_quoted(line, wide(a));
    return line;
}

// Starts the command with no window, no inherited handles and its standard
// streams discarded (the child gets none). The caller closes both handles.
bool create(const std::vector<std::string>& argv, PROCESS_INFORMATION& pi, std::string& error) {
    if (argv.empty()) {
        error = "empty command line";
        return false;
    }
    std::wstring app = wide(argv[0]);
    std::wstring line = command_line(argv);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nullptr;
    if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi)) {
        error = last_error_text(GetLastError());
        return false;
    }
    return true;
}

class WindowsProcess final : public BrowserProcess {
public:
    explicit WindowsProcess(PROCESS_INFORMATION pi) : pi_(pi) { CloseHandle(pi_.hThread); }
    ~WindowsProcess() override { CloseHandle(pi_.hProcess); }
    long pid() const override { return static_cast<long>(pi_.dwProcessId); }
    HANDLE handle() const { return pi_.hProcess; }

private:
    PROCESS_INFORMATION pi_;
};

class WindowsBrowserEnv final : public BrowserEnv {
public:
    std::string find_edge() override {
        EdgeLookups lookups;
        lookups.expand = expand;
        lookups.is_regular_file = is_regular_file;
        lookups.read_app_path = read_app_path;
        return find_edge_with(lookups);
    }

    LaunchResult launch(const std::vector<std::string>& argv) override {
        LaunchResult result;
        PROCESS_INFORMATION pi{};
        if (create(argv, pi, result.error)) result.process = std::make_unique<WindowsProcess>(pi);
        return result;
    }

    std::string launch_untracked(const std::vector<std::string>& argv) override {
        PROCESS_INFORMATION pi{};
        std::string error;
        if (!create(argv, pi, error)) return error;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return "";
    }

    void end_tree(BrowserProcess& process) override {
        auto& p = static_cast<WindowsProcess&>(process);
        bool ran = false;
        wchar_t system_dir[MAX_PATH];
        const UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
        if (n > 0 && n < MAX_PATH) {
            const std::string taskkill = narrow(std::wstring(system_dir, n)) + "\\taskkill.exe";
            PROCESS_INFORMATION pi{};
            std::string error;
            if (create({taskkill, "/PID", std::to_string(p.pid()), "/T", "/F"}, pi, error)) {
                CloseHandle(pi.hThread);
                if (WaitForSingleObject(pi.hProcess, 10000) == WAIT_OBJECT_0) {
                    ran = true;  // its exit status is not looked at
                } else {
                    TerminateProcess(pi.hProcess, 1);
                }
                CloseHandle(pi.hProcess);
            }
        }
        if (!ran) TerminateProcess(p.handle(), 1);  // that one process; a failure is ignored
    }

    int end_profile_leftovers(const std::string&) override { return 0; }
};

}  // namespace

BrowserEnv* BrowserEnv::Default() {
    static WindowsBrowserEnv env;
    return &env;
}

}  // namespace sh::desk

#endif  // _WIN32
