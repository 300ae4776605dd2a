// The look over the secondary directories before a merge's question.
#include "merge/engine/survey.h"

#include "merge/engine/merge_rules.h"
#include "merge/platform/entry_stamp.h"
#include "merge/text/date_time.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Seconds on one scale, for times after 1899-12-30 (where the day count
// grows with the time; every time weighed here lies within a day of now).
int64_t seconds_of(const Text& last_write)
{
    return std::llround(text_to_date_time(last_write) * 86400.0);
}

// An even sample of a listing's names, whatever its length: every stride-th
// name is kept, and when the sample is full every other one goes and the
// stride doubles, so that the names kept stay spread over the whole listing.
class EvenSample {
public:
    struct Entry {
        Text name;
        std::optional<EntryStamp> stamp;  // where the listing gave it
    };

    void offer(const Text& name, const EntryStamp* stamp)
    {
        const uint64_t place = offered_++;
        if (place % stride_ != 0)
            return;
        if (kept_.size() == copied_time_signs::most_sampled) {
            for (size_t i = 1; i < kept_.size() / 2; ++i)
                kept_[i] = std::move(kept_[2 * i]);
            kept_.resize(kept_.size() / 2);
            stride_ *= 2;
            if (place % stride_ != 0)
                return;
        }
        kept_.push_back({name, stamp ? std::optional<EntryStamp>(*stamp) : std::nullopt});
    }

    const std::vector<Entry>& kept() const { return kept_; }

private:
    std::vector<Entry> kept_;
    uint64_t offered_ = 0;
    uint64_t stride_ = 1;
};

}  // namespace

namespace {

SecondarySurvey survey_one(const SecondaryDirectories& secondaries, size_t which)
{
    const Directory& secondary = secondaries[which];
    SecondarySurvey survey;
    EvenSample sample;
    uint64_t entries = 0;
    DirectoryListing listing(secondary, false);
    for (const Result<Text>& name : listing) {
        if (!name) {
            survey.listing_error = name.error();
            return survey;
        }
        if (!takes_part_in_merge(*name))
            continue;
        ++survey.names_taking_part;
        if (secondaries.held_before(*name, which))
            continue;
        ++entries;
        if (is_merge_name(*name) && name_is_read_as_listed(*name))
            sample.offer(*name, listing.listed_stamp());
    }
    survey.entries = entries;

    std::vector<Text> last_writes;
    for (const EvenSample::Entry& entry : sample.kept()) {
        const EntryStamp stamp = entry.stamp ? *entry.stamp : read_entry_stamp(secondary, entry.name);
        if (stamp.kind == EntryKind::file)
            last_writes.push_back(stamp.last_write_text);
    }
    survey.copied_times = copied_times(last_writes, local_time_now());
    return survey;
}

}  // namespace

MergeSurvey survey_secondaries(const SecondaryDirectories& secondaries)
{
    MergeSurvey survey;
    survey.entries = 0;
    for (size_t i = 0; i < secondaries.size(); ++i) {
        SecondarySurvey& one = survey.secondaries.emplace_back(survey_one(secondaries, i));
        // The run lists no directory after one whose listing failed.
        if (!one.entries) {
            survey.entries.reset();
            break;
        }
        *survey.entries += *one.entries;
    }
    return survey;
}

std::optional<CopiedTimes> copied_times(const std::vector<Text>& last_writes, const Text& now)
{
    using namespace copied_time_signs;
    if (!is_comparable_time(now))
        return std::nullopt;
    const int64_t now_seconds = seconds_of(now);
    std::vector<std::pair<int64_t, const Text*>> lately;
    size_t sampled = 0;
    for (const Text& last_write : last_writes) {
        if (!is_comparable_time(last_write))
            continue;
        ++sampled;
        const int64_t seconds = seconds_of(last_write);
        if (seconds >= now_seconds - lately_seconds && seconds <= now_seconds + ahead_seconds)
            lately.emplace_back(seconds, &last_write);
    }
    if (sampled < fewest_sampled)
        return std::nullopt;
    std::sort(lately.begin(), lately.end());
    // The span that holds the most of the sample.
    size_t most = 0, most_first = 0;
    for (size_t first = 0, last = 0; last < lately.size(); ++last) {
        while (lately[last].first - lately[first].first > span_seconds)
            ++first;
        if (last - first + 1 > most) {
            most = last - first + 1;
            most_first = first;
        }
    }
    if (most * 100 < together_percent * sampled)
        return std::nullopt;
    return CopiedTimes{sampled, most, *lately[most_first].second, *lately[most_first + most - 1].second};
}

Text copied_times_warning(const CopiedTimes& times, const Text& path)
{
    const Text when = times.earliest == times.latest ? times.earliest
                                                     : times.earliest + " 到 " + times.latest + " 之间";
    return "注意:次区目录" + (path.empty() ? Text{} : " " + path + " ") + "抽查的 " + std::to_string(times.sampled) + " 个文件中有 " + std::to_string(times.together) +
           " 个最后写入于 " + when +
           ",像是复制时没有保留原来的时间,合并会把它们都当作比主区的新而覆盖;"
           "请用 scp -p、rsync -a 或 tar 保留时间重新复制次区目录后再合并。";
}
