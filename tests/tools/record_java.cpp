// The Windows stand-in for Java in the start-up test, where the Linux build uses a shell
// script: each start appends its working directory (with forward slashes, as Qt spells
// paths) and then its arguments, one a line, to %HOME%/java-record.txt.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring &text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string result(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), result.data(), size, nullptr,
                        nullptr);
    return result;
}

} // namespace

int main()
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const wchar_t *home = _wgetenv(L"HOME");
    if (!argv || !home)
        return 2;
    wchar_t directory[4 * MAX_PATH];
    if (!GetCurrentDirectoryW(4 * MAX_PATH, directory))
        return 2;
    std::wstring workingDir(directory);
    for (wchar_t &c : workingDir) {
        if (c == L'\\')
            c = L'/';
    }
    FILE *record = _wfopen((std::wstring(home) + L"/java-record.txt").c_str(), L"ab");
    if (!record)
        return 3;
    std::fprintf(record, "%s\n", utf8(workingDir).c_str());
    for (int i = 1; i < argc; ++i)
        std::fprintf(record, "%s\n", utf8(argv[i]).c_str());
    return std::fclose(record) == 0 ? 0 : 3;
}
