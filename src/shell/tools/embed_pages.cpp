// Build-time generator of the compiled-in table of page files: every file of the page's build
// output, Brotli-compressed, referenced from a generated C++ source through .incbin (a byte
// array in C++ source would make the compiler parse megabytes of literals).
//   pvq-embed-pages OUT_DIR CONFIG_JSON DIST_DIR|-
// With "-" or a missing DIST_DIR a one-file stand-in page is embedded.
// Only files whose content changed are rewritten, so an unchanged page rebuilds nothing.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/logic/config.hpp"

namespace fs = std::filesystem;

namespace {

// One page file. `url_path` starts with a slash and is the sort key; `compressed` stays empty
// until the file's own job has finished.
struct Entry {
  std::string url_path;
  std::string raw;
  std::string compressed;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Returns whether it wrote. An unchanged file keeps its timestamp, which is what spares the
// rebuild; comparing sizes first avoids reading a file that must differ. New content goes to a
// sibling `.tmp` file, and the inner block closes that stream before the rename puts it in place.
bool write_if_changed(const fs::path& p, const std::string& content) {
  std::error_code ec;
  if (fs::exists(p, ec) && fs::file_size(p, ec) == content.size() && read_file(p) == content) return false;
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, p);
  return true;
}

// Goes by the suffix alone and is case-sensitive. The length test keeps the subtraction from
// wrapping on paths shorter than the extension.
bool already_compressed(const std::string& path) {
  for (const char* ext : {".jpg", ".jpeg", ".png", ".webp", ".gif", ".mp4", ".webm", ".woff2", ".br", ".gz"})
    if (path.size() >= std::strlen(ext) && path.compare(path.size() - std::strlen(ext), std::string::npos, ext) == 0)
      return true;
  return false;
}

std::string compress(const std::string& raw, const std::string& path) {
  // Text gets the densest setting; images gain little and only cost build time.
  int quality = already_compressed(path) ? 5 : (raw.size() > (2u << 20) ? 10 : 11);
  std::size_t out_size = BrotliEncoderMaxCompressedSize(raw.size());
  // The bound is 0 when it does not fit in size_t. `out_size` is the buffer's capacity going into
  // the encoder and the real length coming out, hence the resize afterwards.
  if (out_size == 0) out_size = raw.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const std::uint8_t*>(raw.data()), &out_size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("brotli failed for " + path);
  out.resize(out_size);
  return out;
}

// A C++ string literal with every non-ASCII byte as an octal escape (hex escapes would swallow
// following hex digits).
std::string cxx_literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      // Always three digits, the most an octal escape can take: byte 1 before a `7` becomes
      // `\0017`, which still reads as two characters.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// `csp` goes unescaped into a double-quoted attribute, so it must not contain a double quote
// itself.
std::string stand_in_page(const std::string& csp) {
  return "<!doctype html>\n<html lang=\"zh-CN\">\n  <head>\n"
         "    <meta http-equiv=\"Content-Security-Policy\" content=\"" +
         csp +
         "\" />\n"
         "    <meta charset=\"UTF-8\" />\n    <title>产品展示</title>\n  </head>\n"
         "  <body>\n    <div id=\"app\"></div>\n  </body>\n</html>\n";
}

// Takes the running hash and returns the next one, so calls can be chained over several strings;
// the multiplication wraps modulo 2^64.
std::uint64_t fnv1a(const std::string& s, std::uint64_t h) {
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

// Exits with 2 on wrong usage, 1 on a failure and 0 on success. The configuration is parsed even
// when a built page exists, so a broken one fails the run either way.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: pvq-embed-pages OUT_DIR CONFIG_JSON DIST_DIR|-\n";
    return 2;
  }
  try {
    fs::path out_dir = argv[1];
    auto config = pvq::shell::parse_shell_config(read_file(argv[2]));
    if (!config) throw std::runtime_error(config.error());
    std::string dist_arg = argv[3];

    std::vector<Entry> entries;
    std::error_code ec;
    if (dist_arg != "-" && fs::is_regular_file(fs::path(dist_arg) / "index.html", ec)) {
      fs::path dist = dist_arg;
      for (auto it = fs::recursive_directory_iterator(dist); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        // The generic form has forward slashes on every platform, so `assets/app.js` under the
        // folder becomes `/assets/app.js`.
        std::string rel = fs::relative(it->path(), dist).generic_string();
        entries.push_back({"/" + rel, read_file(it->path()), {}});
      }
    } else {
      std::cerr << "pvq-embed-pages: no built page, embedding a stand-in index.html\n";
      entries.push_back({"/index.html", stand_in_page(config->csp), {}});
    }
    // Directory order is unspecified. Sorting gives the table its promised order and makes the
    // blob numbers repeatable. It must come before the jobs start, because they hold references
    // into `entries`.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.url_path < b.url_path; });

    std::vector<std::future<std::string>> jobs;
    for (auto& e : entries)
      jobs.push_back(std::async(std::launch::async, [&e] { return compress(e.raw, e.url_path); }));
    // get() waits for each job and rethrows its exception here. If one throws, the remaining
    // futures still wait for their jobs before `entries` is destroyed, as `jobs` was declared
    // later.
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].compressed = jobs[i].get();

    fs::create_directories(out_dir / "blobs");
    std::uint64_t hash = 1469598103934665603ull;
    std::ostringstream asm_text, decls, table;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      // Absolute, because the assembler would not look up a relative .incbin path from OUT_DIR.
      fs::path blob = fs::absolute(out_dir / "blobs" / (std::to_string(i) + ".br"));
      write_if_changed(blob, e.compressed);
      // The hash ends up in the generated source's first comment. An edit that leaves both sizes
      // equal changes only the blob, and without the hash the source would stay the same and not
      // be recompiled.
      hash = fnv1a(e.url_path, fnv1a(e.compressed, hash));
      std::string sym = "pvq_page_blob_" + std::to_string(i);
      // Escapes pass through two readers: `\\n` here is `\n` in the generated literal and a line
      // break for the assembler. The zero byte after the blob is not part of the size in the
      // table.
      asm_text << "    \".globl " << sym << "\\n.type " << sym << ", @object\\n.balign 16\\n"
               << sym << ":\\n.incbin "
               << "\\\"" << blob.string() << "\\\"\\n.byte 0\\n\"\n";
      // C linkage keeps the name unmangled, so it matches the assembler label.
      decls << "extern \"C\" const unsigned char " << sym << "[];\n";
      table << "    {" << cxx_literal(e.url_path) << ", " << sym << ", " << e.compressed.size() << "u, " << e.raw.size()
            << "u},\n";
    }
    std::ostringstream src;
    // .popsection restores the section the compiler was using; otherwise whatever it emits next
    // would land in .rodata.
    src << "// Generated by pvq-embed-pages: the compiled-in page files. Content hash " << std::hex << hash << std::dec
        << ".\n#include <span>\n\n#include \"shell/page_files.hpp\"\n\n"
        << "__asm__(\"  .pushsection .rodata\\n\"\n"
        << asm_text.str() << "    \"  .popsection\\n\");\n\n"
        << decls.str() << "\nnamespace pvq::shell {\n\nnamespace {\nconst PageFile kPageFiles[] = {\n"
        << table.str() << "};\n}  // namespace\n\n"
        << "std::span<const PageFile> page_files() { return kPageFiles; }\n\n}  // namespace pvq::shell\n";
    // Written after the blobs, so the new table never names a blob that has yet to be written.
    write_if_changed(out_dir / "page_table.cpp", src.str());
    // Blobs of an earlier, longer table.
    for (std::size_t i = entries.size();; ++i) {
      // Blobs are numbered without gaps, so the first missing one ends the loop: going from 5
      // files to 3 removes 3.br and 4.br and stops at 5.br.
      fs::path stale = out_dir / "blobs" / (std::to_string(i) + ".br");
      if (!fs::remove(stale, ec)) break;
    }
    std::size_t raw = 0, packed = 0;
    for (const auto& e : entries) raw += e.raw.size(), packed += e.compressed.size();
    std::cerr << "pvq-embed-pages: " << entries.size() << " files, " << raw << " -> " << packed << " bytes\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "pvq-embed-pages: " << e.what() << "\n";
    return 1;
  }
}
