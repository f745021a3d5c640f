// A stand-in for java.exe where no Windows Java runtime can be had (Debian ships none). Started
// as "java [-Dname=value ...] -jar JAR [args ...]", it writes the record DemoLauncher writes,
// with paths spelled as Qt spells them (forward slashes), to the file named by
// DEMO_LAUNCHER_RECORD or to demo-launcher-record.txt in its working directory, and exits.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <shellapi.h>

// Works in place, so text must be writable and null-terminated.
static void forwardSlashes(wchar_t *text)
{
    for (; *text; ++text) {
        if (*text == L'\\')
            *text = L'/';
    }
}

static void writeLine(FILE *file, const wchar_t *key, const wchar_t *value)
{
    // A UTF-16 unit needs at most three bytes in UTF-8, so a path of 4 * MAX_PATH units fits. A
    // longer value that does not fit makes the conversion return 0, and the line is written with
    // an empty value.
    char utf8[4 * MAX_PATH * 4];
    const int size = WideCharToMultiByte(CP_UTF8, 0, value, -1, utf8, sizeof utf8, NULL, NULL);
    fprintf(file, "%ls=%s\n", key, size > 0 ? utf8 : "");
}

// Searches only before -jar, since what follows the JAR belongs to the launched program. The first
// match wins; a missing property gives an empty string.
static const wchar_t *property(int argc, wchar_t **argv, const wchar_t *name)
{
    const size_t length = wcslen(name);
    for (int i = 1; i < argc && wcscmp(argv[i], L"-jar") != 0; ++i) {
        // The test for = keeps longer names out: -Dlauncher.debugger=1 does not match
        // launcher.debug. For -Dlauncher.debug=true length is 14, so the value starts at index 17.
        if (wcsncmp(argv[i], L"-D", 2) == 0 && wcsncmp(argv[i] + 2, name, length) == 0
            && argv[i][2 + length] == L'=')
            return argv[i] + 3 + length;
    }
    return L"";
}

int main(void)
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return 2;
    int jarIndex = 1;
    while (jarIndex < argc && wcscmp(argv[jarIndex], L"-jar") != 0)
        ++jarIndex;
    // Also catches -jar as the last argument: for "java -jar" jarIndex is 1 and argc 2.
    if (jarIndex + 1 >= argc) {
        fputs("Usage: java [-Dname=value ...] -jar JAR [args ...]\n", stderr);
        return 1;
    }

    wchar_t workingDir[4 * MAX_PATH];
    GetCurrentDirectoryW(4 * MAX_PATH, workingDir);
    forwardSlashes(workingDir);
    wchar_t javaHome[4 * MAX_PATH];
    GetModuleFileNameW(NULL, javaHome, 4 * MAX_PATH);
    forwardSlashes(javaHome);
    // C:/jre/bin/java.exe becomes C:/jre; the slashes must be turned first, as only / is searched
    // for.
    for (int cut = 0; cut < 2; ++cut) { // drop "/java.exe", then "/bin"
        wchar_t *slash = wcsrchr(javaHome, L'/');
        if (slash)
            *slash = L'\0';
    }
    wchar_t jar[4 * MAX_PATH];
    wcsncpy(jar, argv[jarIndex + 1], 4 * MAX_PATH - 1);
    // wcsncpy() writes no terminator when the source fills the whole count.
    jar[4 * MAX_PATH - 1] = L'\0';
    forwardSlashes(jar);

    wchar_t record[4 * MAX_PATH] = L"demo-launcher-record.txt";
    const DWORD named = GetEnvironmentVariableW(L"DEMO_LAUNCHER_RECORD", record, 4 * MAX_PATH);
    // 0 means unset or empty, and a count of the buffer's size or more means the value did not
    // fit; the default is copied again because the call may have changed the buffer.
    if (named == 0 || named >= 4 * MAX_PATH)
        wcscpy(record, L"demo-launcher-record.txt");
    wchar_t partial[4 * MAX_PATH + 8];
    swprintf(partial, sizeof partial / sizeof *partial, L"%ls.part", record);

    FILE *file = _wfopen(partial, L"wb");
    if (!file)
        return 3;
    writeLine(file, L"workingDir", workingDir);
    writeLine(file, L"starter_url", property(argc, argv, L"starter_url"));
    writeLine(file, L"launcher.debug", property(argc, argv, L"launcher.debug"));
    writeLine(file, L"launcher.stacktrace", property(argc, argv, L"launcher.stacktrace"));
    writeLine(file, L"jar", jar);
    writeLine(file, L"java.home", javaHome);
    for (int i = jarIndex + 2; i < argc; ++i)
        writeLine(file, L"arg", argv[i]);
    // Renamed only once closed without error, so whoever waits for the final name does not find a
    // half-written record.
    if (fclose(file) != 0 || !MoveFileExW(partial, record, MOVEFILE_REPLACE_EXISTING))
        return 3;
    printf("Vellamorin demo launcher started from %ls\n", property(argc, argv, L"starter_url"));
    return 0;
}
