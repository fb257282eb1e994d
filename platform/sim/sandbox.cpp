/*
 * Translates Windows path strings into host paths below one folder per process, and looks after
 * that folder. Every mapping starts from Root, whose first call creates the folder and registers
 * its removal at exit. HostPath works on text alone and does not create the drive folder or the
 * parents of the file it names.
 */
#include "sim/sandbox.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace sim::sandbox {

const std::string &Root()
{
    // The string is never freed, so the exit handler can still call Root. The process id in the
    // name keeps parallel runs apart.
    static std::string *root = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::filesystem::path base = tmp && *tmp ? tmp : "/tmp";
        base /= "qxsandbox-" + std::to_string(::getpid());
        std::filesystem::create_directories(base);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(Root(), ec);
        });
        return new std::string(base.string());
    }();
    return *root;
}

std::string HostPath(const std::string &windowsPath)
{
    std::string p = windowsPath;
    // At most one prefix is removed, compared without regard to case.
    for (const char *prefix : {"\\??\\", "\\DosDevices\\", "\\\\?\\"}) {
        std::string pre = prefix;
        if (p.size() >= pre.size()) {
            bool same = true;
            for (size_t i = 0; i < pre.size(); i++)
                if (std::tolower(static_cast<unsigned char>(p[i])) != std::tolower(static_cast<unsigned char>(pre[i])))
                    same = false;
            if (same) {
                p = p.substr(pre.size());
                break;
            }
        }
    }
    std::string drive = "c";
    if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
        drive = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(p[0]))));
        // What follows the colon is always taken from the drive's top: "c:x" and "c:\x" give the
        // same result, and "c:" alone gives the drive folder.
        p = p.substr(2);
    } else if (p.empty()) {
        return {};
    }
    std::string out = Root() + "/" + drive;
    std::string part;
    auto flush = [&] {
        if (part.empty() || part == ".")
            ;
        else if (part == "..") {
            // Never climb out of the drive folder.
            size_t cut = out.rfind('/');
            // For <root>/c the last slash lies at Root().size(), below the limit, so ".." does
            // nothing there. For <root>/c/dir it lies at size + 2, and the cut leaves <root>/c.
            if (cut != std::string::npos && cut >= Root().size() + 2)
                out.resize(cut);
        } else {
            out += "/" + part;
        }
        part.clear();
    };
    for (char c : p) {
        if (c == '\\' || c == '/')
            flush();
        else
            part += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    flush();
    return out;
}

std::string HostPath(const std::u16string &windowsPath)
{
    std::string ascii;
    for (char16_t c : windowsPath)
        ascii += c < 0x80 ? static_cast<char>(c) : '_';
    return HostPath(ascii);
}

void Reset()
{
    std::error_code ec;
    for (auto &entry : std::filesystem::directory_iterator(Root(), ec))
        std::filesystem::remove_all(entry.path(), ec);
}

} // namespace sim::sandbox
