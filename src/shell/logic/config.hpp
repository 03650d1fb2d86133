#pragma once
// The window and security sections of the compiled-in configuration.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pvq::shell {

struct WindowConfig {
  std::string label;
  std::string url = "index.html";
  std::string title;
  int width = 800, height = 600;
  std::optional<int> min_width, min_height;
  bool resizable = true;
  bool fullscreen = false;
  bool center = false;
  bool decorations = true;
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string csp;                              // the policy text, directives in the configured order
  std::vector<std::string> capability_windows;  // label patterns granted the shell's operations
};

std::expected<ShellConfig, std::string> parse_shell_config(std::string_view json_text);
// A window of the page's own `create` options (same keys as the configuration's windows).
std::expected<WindowConfig, std::string> parse_window_options(std::string_view label, std::string_view json_text);

}  // namespace pvq::shell
