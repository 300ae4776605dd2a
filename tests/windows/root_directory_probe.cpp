// What Wine does with a name given relative to a directory handle, once the
// directory has been renamed away from the Linux side and another put in its
// place: each call the Windows file layer makes through a held directory is
// tried, and the outcome printed. tests/windows/root_directory_probe.sh sets
// the scene and reads where each call landed.
//
//   root_directory_probe DIRECTORY CONTROL
//
// Holds DIRECTORY (as the merge holds its directories, without delete
// sharing), makes CONTROL\ready, waits for CONTROL\go, then, relative to the
// held handle: creates "created", renames it to "renamed", gives "kept" the
// second name "linked", deletes "doomed" by disposition, asks for the
// attributes of "kept" without opening it, lists the directory, and reopens
// it for writing.
#include "merge/platform/nt_calls.h"

extern "C" NTSTATUS NTAPI NtQueryAttributesFile(POBJECT_ATTRIBUTES, PFILE_BASIC_INFORMATION);

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void say(const char* step, NTSTATUS status)
{
    std::printf("%s %s 0x%08lx\n", step, NT_SUCCESS(status) ? "ok" : "failed", static_cast<unsigned long>(status));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const std::string control = argv[2];
    const HANDLE held = CreateFileA(argv[1], FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_TRAVERSE | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (held == INVALID_HANDLE_VALUE)
        return 3;
    CloseHandle(CreateFileA((control + "\\ready").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    for (int i = 0; i < 3000 && GetFileAttributesA((control + "\\go").c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(10);

    HANDLE created = nullptr;
    say("create", nt_open(held, L"created", GENERIC_WRITE | DELETE | SYNCHRONIZE, 0, FILE_CREATE,
                          FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, created));
    if (created) {
        say("rename", nt_rename(created, held, L"renamed", false));
        CloseHandle(created);
    }
    HANDLE kept = nullptr;
    say("open", nt_open(held, L"kept", FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, kept));
    if (kept) {
        say("link", nt_link(kept, held, L"linked"));
        CloseHandle(kept);
    }
    HANDLE doomed = nullptr;
    say("open-for-delete", nt_open(held, L"doomed", DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT,
                                   doomed));
    if (doomed) {
        say("delete", nt_delete(doomed));
        CloseHandle(doomed);
    }
    {
        std::wstring name = L"kept";
        UNICODE_STRING text{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
        OBJECT_ATTRIBUTES object;
        InitializeObjectAttributes(&object, &text, 0, held, nullptr);
        FILE_BASIC_INFORMATION basic{};
        say("attributes-unopened", NtQueryAttributesFile(&object, &basic));
    }
    HANDLE listing = nullptr;
    say("reopen", nt_open(held, L"", FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                          FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, listing));
    if (listing) {
        std::vector<NtListedEntry> entries;
        const NTSTATUS listed = nt_list(listing, true, entries);
        say("list", listed);
        for (const NtListedEntry& entry : entries)
            std::printf("listed %ls\n", entry.name.c_str());
        CloseHandle(listing);
    }
    HANDLE writable = nullptr;
    say("reopen-for-flush", nt_open(held, L"", GENERIC_WRITE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    FILE_OPEN, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, writable));
    if (writable) {
        say("flush", FlushFileBuffers(writable) ? 0 : static_cast<NTSTATUS>(0xC0000001));
        CloseHandle(writable);
    }
    CloseHandle(held);
    return 0;
}
