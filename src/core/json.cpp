#include "core/json.hpp"

namespace pvq {

namespace {
template <class To, class From>
To convert(const From& v) {
  switch (v.type()) {
    case From::value_t::object: {
      To out = To::object();
      for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = convert<To>(it.value());
      return out;
    }
    case From::value_t::array: {
      To out = To::array();
      for (const auto& e : v) out.push_back(convert<To>(e));
      return out;
    }
    case From::value_t::string: return To(v.template get_ref<const std::string&>());
    case From::value_t::boolean: return To(v.template get<bool>());
    case From::value_t::number_integer: return To(v.template get<std::int64_t>());
    case From::value_t::number_unsigned: return To(v.template get<std::uint64_t>());
    case From::value_t::number_float: return To(v.template get<double>());
    case From::value_t::binary: return To::binary(v.get_binary());
    case From::value_t::null:
    case From::value_t::discarded:
    default: return To(nullptr);
  }
}
}  // namespace

OJson to_ordered(const Json& doc) { return convert<OJson>(doc); }
Json to_sorted(const OJson& value) { return convert<Json>(value); }

std::expected<std::string, std::string> dump_json(const OJson& value) {
  try {
    return value.dump();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<std::string, std::string> dump_json(const AnswerValue& value) { return value.dump(); }

const OJson& AnswerValue::json() const {
  if (text_ && !parsed_) {
    doc_ = OJson::parse(*text_);
    parsed_ = true;
  }
  return doc_;
}

std::expected<std::string, std::string> AnswerValue::dump() const& {
  if (text_) return *text_;
  return dump_json(doc_);
}

std::expected<std::string, std::string> AnswerValue::dump() && {
  if (text_) return std::move(*text_);
  return dump_json(doc_);
}

std::string dump_lenient(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string dump_lenient(const OJson& value) { return value.dump(-1, ' ', false, OJson::error_handler_t::replace); }

}  // namespace pvq
