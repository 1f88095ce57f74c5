// fmt support for the values the system logs: a protobuf message prints as its one-line text form.
#pragma once

#include <fmt/format.h>
#include <google/protobuf/message.h>

#include <type_traits>

template <typename T>
struct fmt::formatter<T, char, std::enable_if_t<std::is_base_of_v<google::protobuf::Message, T>>>
    : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const T& m, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(m.ShortDebugString(), ctx);
  }
};
