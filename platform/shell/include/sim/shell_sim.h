#pragma once
// Test control of the shell stand-in: what was started, how the shell
// answers, what a started program does.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/export.h"

namespace simshell
{

// One start, by ShellExecute(Ex)A or CreateProcessA, in call order.
struct StartRecord {
    bool createProcess = false;
    std::string verb;        // ShellExecute: the verb ("" for none)
    std::string file;        // ShellExecute: the file; CreateProcessA: the application name
    std::string parameters;  // ShellExecute: the parameters; CreateProcessA: the command line
    std::string directory;
    int show = 0;            // nShow
    uint32_t mask = 0;       // fMask
    uint32_t creationFlags = 0;
    uint32_t startupSize = 0; // STARTUPINFOA's cb
    bool inheritHandles = false;
};
SIM_API std::vector<StartRecord> Starts();

// The value ShellExecute(Ex)A reports as its instance (42 unless set: a
// start; 32 or less is a failure, and nothing runs).
SIM_API void SetShellResult(uint32_t instanceValue);
// CreateProcessA fails with this error (0: it starts).
SIM_API void FailCreateProcess(uint32_t error);
// The program that opens files of an extension (".txt"), for FindExecutableA.
SIM_API void SetAssociation(const std::string &extension, const std::string &program);
// What a program (by path, without regard to case) does when started: the
// action gets the parameters or command line and returns the exit code.
// Programs without an action exit with 0.
SIM_API void SetProgramAction(const std::string &program, std::function<uint32_t(const std::string &)> action);
// The user name and the folders of SHGetFolderPathA (by CSIDL).
SIM_API void SetUserName(const std::string &name);
SIM_API void SetFolderPath(int csidl, const std::string &path);
// Live process and thread handles not yet closed.
SIM_API uint32_t OpenProcessHandles();
SIM_API void Reset();

} // namespace simshell
