// Writes the arguments after the first, one per line in UTF-8, to the file named by the first;
// with "--sleep" it only waits, to be ended by the test.
#include <cstdio>
#include <string>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2)
        return 2;
    if (std::wstring(argv[1]) == L"--sleep") { // a child that stays until it is ended
        Sleep(120000);
        return 0;
    }
    std::string out;
    for (int i = 2; i < argc; ++i) {
        int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
        out += arg + "\n";
    }
    // Written under another name and moved, so the test never reads half of it.
    std::wstring temp = std::wstring(argv[1]) + L".part";
    FILE* f = _wfopen(temp.c_str(), L"wb");
    if (!f)
        return 3;
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
    return MoveFileExW(temp.c_str(), argv[1], MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
