/*
 * Runs ffprobe command lines through RunCommand and converts the text that comes back into
 * ProbeStream and ProbePacket records or a duration. Streams and packets share one path:
 * ReadSections walks the output line by line, keeps hex dump bytes apart from key=value lines, and
 * calls a lambda at the end of each wanted section to fill one record. Nothing is kept between
 * calls, and an empty vector can mean a failed command as well as a file without such sections.
 */
#include "support/ffprobe.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>

#include "support/process.h"

namespace vexa::test {

namespace {

using Values = std::map<std::string, std::string>;

// ffprobe's default output: "[SECTION]", then key=value lines (and hex dumps), then "[/SECTION]".
Values KeyValues(const std::string& block) {
  Values values;
  std::istringstream lines(block);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    // Only the first '=' splits, so "TAG:title=a=b" gives the value "a=b". emplace keeps the first
    // value when a key comes twice, and lines without '=' are dropped.
    if (eq != std::string::npos) values.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return values;
}

std::string Text(const Values& values, const std::string& key) {
  const auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

// The value as an integer; fallback when it is absent or not a number ("N/A").
int64_t Int(const Values& values, const std::string& key, int64_t fallback = 0) {
  const std::string text = Text(values, key);
  if (text.empty() || (!std::isdigit(static_cast<unsigned char>(text[0])) && text[0] != '-')) return fallback;
  return std::atoll(text.c_str());
}

// ffprobe's hex dump: "00000000: 1208 56e5 00      ..V.." per 16 bytes.
void AppendHexLine(const std::string& line, std::vector<uint8_t>& out) {
  if (line.size() < 10 || line[8] != ':') return;
  // Offset, colon and space fill the first 10 characters; the hex column is 40 wide, eight groups
  // of four digits with a space each. Cutting there keeps out the text column, where letters a to
  // f would pass as hex digits.
  const std::string hex = line.substr(10, 40);
  std::string digits;
  for (char c : hex) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
  }
  // Pairs are formed across the group spaces: "1208 56e5 00" gives 12 08 56 e5 00.
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
}

// Runs ffprobe and hands each section named section to take with its values and the bytes of
// its hex dump (the one that follows dumpKey=).
template <class Take>
void ReadSections(const std::string& command, const std::string& section, const std::string& dumpKey, Take take) {
  const auto text = RunCommand(command);
  if (!text) return;
  const std::string open = "[" + section + "]";
  const std::string close = "[/" + section + "]";
  std::istringstream lines(*text);
  std::string line;
  std::string block;
  std::vector<uint8_t> dump;
  bool inDump = false;
  while (std::getline(lines, line)) {
    if (line == open) {
      // Clearing here also discards lines read outside the wanted sections.
      block.clear();
      dump.clear();
      inDump = false;
    } else if (line == close) {
      take(KeyValues(block), dump);
    } else if (line.rfind(dumpKey + "=", 0) == 0) {
      // The '=' in the match matters: with dumpKey "data", a "data_hash=" line must still reach
      // the values.
      inDump = true;
    } else if (inDump && line.size() > 9 && line[8] == ':') {
      AppendHexLine(line, dump);
    } else {
      inDump = false;
      block += line + "\n";
    }
  }
}

}  // namespace

std::vector<ProbeStream> ProbeStreams(const std::string& path) {
  std::vector<ProbeStream> streams;
  ReadSections("ffprobe -v error -show_streams -show_data -of default " + ShellQuote(path), "STREAM", "extradata",
               [&](const Values& values, const std::vector<uint8_t>& extradata) {
                 ProbeStream stream;
                 stream.index = static_cast<int>(Int(values, "index"));
                 stream.codecType = Text(values, "codec_type");
                 stream.codecName = Text(values, "codec_name");
                 stream.timeBase = Text(values, "time_base");
                 stream.profile = Text(values, "profile");
                 stream.level = static_cast<int>(Int(values, "level", -1));
                 stream.width = static_cast<int>(Int(values, "width"));
                 stream.height = static_cast<int>(Int(values, "height"));
                 stream.sampleRate = static_cast<int>(Int(values, "sample_rate"));
                 stream.channels = static_cast<int>(Int(values, "channels"));
                 stream.nalLengthSize = static_cast<int>(Int(values, "nal_length_size"));
                 stream.extradata = extradata;
                 streams.push_back(std::move(stream));
               });
  return streams;
}

std::vector<ProbePacket> ProbePackets(const std::string& path, bool withData) {
  std::vector<ProbePacket> packets;
  // The hash is requested in both modes, so md5 is filled even when withData is false and data
  // stays empty.
  ReadSections(std::string("ffprobe -v error -show_packets -show_data_hash md5 ") + (withData ? "-show_data " : "") +
                   "-of default " + ShellQuote(path),
               "PACKET", "data", [&](const Values& values, const std::vector<uint8_t>& data) {
                 ProbePacket packet;
                 packet.stream = static_cast<int>(Int(values, "stream_index"));
                 packet.pts = Int(values, "pts", -1);
                 packet.pos = Int(values, "pos", -1);
                 packet.key = Text(values, "flags").find('K') != std::string::npos;
                 packet.size = Int(values, "size");
                 std::string hash = Text(values, "data_hash");
                 // Drops a prefix such as "MD5:". Without a colon, npos + 1 wraps to 0 and the
                 // whole text stays.
                 hash = hash.substr(hash.find(':') + 1);
                 for (char& c : hash) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                 packet.md5 = hash;
                 packet.data = data;
                 packets.push_back(std::move(packet));
               });
  return packets;
}

std::optional<double> ProbeDuration(const std::string& path) {
  // nw=1 and nk=1 remove the section wrapper and the key, leaving a bare number that strtod can
  // read from the first character.
  const auto text =
      RunCommand("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 " + ShellQuote(path));
  if (!text) return std::nullopt;
  char* end = nullptr;
  const double seconds = std::strtod(text->c_str(), &end);
  // strtod leaves end at the start when it finds no number, as with "N/A" or empty output.
  if (end == text->c_str()) return std::nullopt;
  return seconds;
}

}  // namespace vexa::test
