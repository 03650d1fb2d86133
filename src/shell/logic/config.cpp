/*
 * Turns JSON text into the shell's configuration or into a single window, filling in defaults for
 * what is left out. Both entry points go through window_from, so configured windows and those the
 * page creates get the same defaults. The helpers let JSON errors escape as exceptions, which the
 * entry points catch and return as text.
 */
#include "shell/logic/config.hpp"

#include <fmt/format.h>

#include "core/json.hpp"

namespace pvq::shell {

namespace {

// A missing key and an explicit null both give the fallback. A value of the wrong type does not:
// get throws and the whole parse is refused.
template <class T>
T value_or(const OJson& o, const char* key, T fallback) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return fallback;
  return it->get<T>();
}

// Unlike value_or, a wrong type counts as absent here, so a height of "700" in quotes ends up as
// 600. Fractions are cut off: 640.9 gives 640.
std::optional<int> opt_int(const OJson& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  return static_cast<int>(it->get<double>());
}

WindowConfig window_from(const OJson& w) {
  WindowConfig c;
  c.label = value_or<std::string>(w, "label", "main");
  c.url = value_or<std::string>(w, "url", "index.html");
  c.title = value_or<std::string>(w, "title", "");
  c.width = opt_int(w, "width").value_or(800);
  c.height = opt_int(w, "height").value_or(600);
  c.min_width = opt_int(w, "minWidth");
  c.min_height = opt_int(w, "minHeight");
  c.resizable = value_or<bool>(w, "resizable", true);
  c.fullscreen = value_or<bool>(w, "fullscreen", false);
  c.center = value_or<bool>(w, "center", false);
  c.decorations = value_or<bool>(w, "decorations", true);
  return c;
}

}  // namespace

std::expected<ShellConfig, std::string> parse_shell_config(std::string_view json_text) {
  try {
    auto doc = OJson::parse(json_text);
    ShellConfig c;
    c.product_name = value_or<std::string>(doc, "productName", "");
    c.version = value_or<std::string>(doc, "version", "");
    c.identifier = value_or<std::string>(doc, "identifier", "");
    // The one required section: at throws when it is missing, while the lookups below it have
    // defaults.
    const OJson& app = doc.at("app");
    const OJson windows = app.value("windows", OJson::array());
    for (const auto& w : windows) c.windows.push_back(window_from(w));
    const OJson sec = app.value("security", OJson::object());
    const OJson policy = sec.value("csp", OJson::object());
    std::string csp;
    // Joins the directives into one header value: default-src with 'self' and img-src with 'self'
    // and data: give "default-src 'self'; img-src 'self' data:". Without a policy the text stays
    // empty.
    for (const auto& [directive, sources] : policy.items()) {
      if (!csp.empty()) csp += "; ";
      csp += directive;
      for (const auto& s : sources) csp += " " + s.get<std::string>();
    }
    c.csp = std::move(csp);
    const OJson caps = sec.value("capabilities", OJson::array());
    // The labels of all capabilities go into one list, so which capability named a label is not
    // kept.
    for (const auto& cap : caps) {
      const OJson labels = cap.value("windows", OJson::array());
      for (const auto& w : labels) c.capability_windows.push_back(w.get<std::string>());
    }
    return c;
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("invalid application configuration: {}", e.what()));
  }
}

std::expected<WindowConfig, std::string> parse_window_options(std::string_view label, std::string_view json_text) {
  try {
    auto doc = OJson::parse(json_text);
    if (!doc.is_object()) return std::unexpected("window options must be an object");
    // Overwrites a label among the options, so the caller's choice of name holds.
    doc["label"] = std::string(label);
    if (!doc.contains("url")) return std::unexpected("window options need a url");
    return window_from(doc);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("invalid window options: {}", e.what()));
  }
}

}  // namespace pvq::shell
