#include "model/feed.hpp"

namespace model {

const sjson::RecordDef<FeedEntry>& FeedEntry::json_record() {
  static const sjson::RecordDef<FeedEntry> def{"FeedEntry", {
      sjson::field("id", &FeedEntry::id),
      sjson::field("ts", &FeedEntry::ts),
      sjson::field("kind", &FeedEntry::kind),
      sjson::field("from", &FeedEntry::from),
      sjson::field("to", &FeedEntry::to),
      sjson::field("text", &FeedEntry::text),
      sjson::field("delivered", &FeedEntry::delivered),
      sjson::field("workspace_id", &FeedEntry::workspace_id),
  }};
  return def;
}

const sjson::RecordDef<FeedReply>& FeedReply::json_record() {
  static const sjson::RecordDef<FeedReply> def{"FeedReply", {
      sjson::field("feed", &FeedReply::feed),
  }};
  return def;
}

tl::expected<std::vector<FeedEntry>, sjson::Error> read_feed_reply(std::string_view body) {
  auto r = sjson::from_text<FeedReply>(body);
  if (!r) return tl::unexpected(r.error());
  return std::move(r->feed);
}

}  // namespace model
