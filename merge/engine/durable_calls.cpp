// The durable calls: the real ones, and the set installed in their place.
#include "merge/engine/durable_calls.h"

#include <atomic>

namespace {

// The default set: its members are the base class's own, each passing straight to the platform,
// and installed_calls points at it until an InstalledDurableCalls replaces it.
DurableCalls real_calls;
std::atomic<DurableCalls*> installed_calls{&real_calls};

}  // namespace

Result<StagedCopy> DurableCalls::stage_copy(const Directory& from, const Text& name, const Directory& work,
                                            const Text& temporary, const Reader* reader, const RoomForCopy& room)
{
    // The leading :: is needed: unqualified, the name would find this member first and call itself
    // without end.
    return ::stage_copy(from, name, work, temporary, reader, room);
}

Result<StagedCopy> DurableCalls::stage_link(const Directory& from, const Text& name, const Directory& work,
                                            const Text& temporary)
{
    return ::stage_link(from, name, work, temporary);
}

Status DurableCalls::flush_copy(const StagedCopy& copy)
{
    return ::flush_copy(copy);
}

CopyResult DurableCalls::place_copy(StagedCopy& copy, const Directory& to, const Text& name, bool replace,
                                    const CopyFitting* fitting)
{
    return ::place_copy(copy, to, name, replace, fitting);
}

Result<HeldFile> DurableCalls::link_file(const Directory& from, const Text& name, const Directory& to,
                                         const Text& link)
{
    return ::link_file(from, name, to, link);
}

Status DurableCalls::remove_file(const Directory& directory, const Text& name)
{
    return ::remove_file(directory, name);
}

Status DurableCalls::flush_file(const Directory& directory, const Text& name)
{
    return ::flush_file(directory, name);
}

Status DurableCalls::flush_file_system(const Directory& directory)
{
    return ::flush_file_system(directory);
}

Status DurableCalls::flush_directory(const Directory& directory)
{
    return ::flush_directory(directory);
}

// Unlike the calls above, these reach AppendOnlyFile's own members rather than free platform
// functions.
Status DurableCalls::create(AppendOnlyFile& file, const Directory& directory, const Text& name)
{
    return file.create(directory, name);
}

Status DurableCalls::append(AppendOnlyFile& file, const Text& text)
{
    return file.append(text);
}

Status DurableCalls::flush(AppendOnlyFile& file)
{
    return file.flush();
}

DurableCalls& durable_calls()
{
    // The acquire load pairs with the release in installing and restoring, so a thread sees the
    // installed set fully built.
    return *installed_calls.load(std::memory_order_acquire);
}

InstalledDurableCalls::InstalledDurableCalls(DurableCalls& calls)
    : before_(installed_calls.exchange(&calls, std::memory_order_acq_rel))
{
}

InstalledDurableCalls::~InstalledDurableCalls()
{
    installed_calls.store(before_, std::memory_order_release);
}
