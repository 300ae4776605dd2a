// The calls by which the engine changes what lies on the disk and puts it
// there: copies staged, flushed and placed, second names given, files
// removed, files, directories and file systems flushed, and the appends and
// flushes of its journal and records. The order in which a run makes them is
// its promise after a power cut, so the engine makes every one of them
// through durable_calls(), and a test can watch that order: it installs a
// set of its own that records each call and passes it on to the real one
// (the base class's), as SQLite's VFS lets a shim stand between the pager
// and the system. The set decides nothing; each call is the platform's
// (file_ops.h, staged_copy.h), with the same arguments and result.
#pragma once

#include "merge/platform/file_ops.h"
#include "merge/platform/staged_copy.h"

// The real calls. A set of one's own overrides what it watches and calls
// the base class's member for the real call.
class DurableCalls {
public:
    DurableCalls() = default;
    DurableCalls(const DurableCalls&) = delete;
    DurableCalls& operator=(const DurableCalls&) = delete;
    virtual ~DurableCalls() = default;

    virtual Result<StagedCopy> stage_copy(const Directory& from, const Text& name, const Directory& work,
                                          const Text& temporary, const Reader* reader, const RoomForCopy& room);
    virtual Result<StagedCopy> stage_link(const Directory& from, const Text& name, const Directory& work,
                                          const Text& temporary);
    virtual Status flush_copy(const StagedCopy& copy);
    virtual CopyResult place_copy(StagedCopy& copy, const Directory& to, const Text& name, bool replace,
                                  const CopyFitting* fitting);
    virtual Result<HeldFile> link_file(const Directory& from, const Text& name, const Directory& to,
                                       const Text& link);
    virtual Status remove_file(const Directory& directory, const Text& name);
    virtual Status flush_file(const Directory& directory, const Text& name);
    virtual Status flush_file_system(const Directory& directory);
    virtual Status flush_directory(const Directory& directory);
    // AppendOnlyFile's own create, append and flush.
    virtual Status create(AppendOnlyFile& file, const Directory& directory, const Text& name);
    virtual Status append(AppendOnlyFile& file, const Text& text);
    virtual Status flush(AppendOnlyFile& file);
};

// The set the engine calls: the real calls, unless one is installed.
DurableCalls& durable_calls();

// Makes `calls` the set the engine calls for as long as this lives, and the
// set before it again afterwards. Installed and taken back only while no
// merge or undo runs: nothing waits for a call under way.
class InstalledDurableCalls {
public:
    explicit InstalledDurableCalls(DurableCalls& calls);
    ~InstalledDurableCalls();
    InstalledDurableCalls(const InstalledDurableCalls&) = delete;
    InstalledDurableCalls& operator=(const InstalledDurableCalls&) = delete;

private:
    DurableCalls* before_;
};
