#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sjson/codec.hpp"

namespace model {

// One entry of a workspace's activity feed.
struct FeedEntry {
  std::string id;
  double ts = 0.0;  // seconds since the Unix epoch
  std::string kind;
  std::string from;
  std::string to;
  std::string text;
  bool delivered = false;
  std::string workspace_id;

  static const sjson::RecordDef<FeedEntry>& json_record();
  bool operator==(const FeedEntry&) const = default;
};

// The feed route's reply: {"feed": [...]}; other members are skipped and a
// missing "feed" is the empty list.
struct FeedReply {
  std::vector<FeedEntry> feed;

  static const sjson::RecordDef<FeedReply>& json_record();
};

// Reads a feed reply body; the error is the reader's message with its position.
tl::expected<std::vector<FeedEntry>, sjson::Error> read_feed_reply(std::string_view body);

}  // namespace model
