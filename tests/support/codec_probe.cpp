#include "support/codec_probe.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "host/file_reader.h"
#include "host/memory_reader.h"
#include "support/codec_track.h"
#include "support/mkvinfo_tree.h"
#include "support/process.h"

namespace vexa::test {

namespace {

std::map<std::string, std::string> KeyValues(const std::string& block) {
  std::map<std::string, std::string> values;
  std::istringstream lines(block);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

int ToInt(const std::map<std::string, std::string>& values, const std::string& key) {
  const auto it = values.find(key);
  if (it == values.end()) return 0;
  return std::atoi(it->second.c_str());
}

// ffprobe's hex dump: "00000000: 1208 56e5 00      ..V.." per 16 bytes.
void AppendHexLine(const std::string& line, std::vector<uint8_t>& out) {
  if (line.size() < 10 || line[8] != ':') return;
  const std::string hex = line.substr(10, 40);
  std::string digits;
  for (char c : hex) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
}

}  // namespace

std::string MakeRemuxedFile(const std::string& name, const std::string& arguments,
                            const std::string& elementary) {
  if (!HaveProgram("mkvmerge")) return {};
  const std::string stream = MakeFfmpegFile(elementary, arguments);
  if (stream.empty()) return {};
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  const std::string target = RunDirectory() + "/" + name;
  if (access(target.c_str(), R_OK) == 0) return target;
  if (!RunCommand("mkvmerge -q -o '" + target + "' '" + stream + "' 2>&1")) return {};
  return target;
}

std::vector<ProbeStream> ProbeStreams(const std::string& path) {
  std::vector<ProbeStream> streams;
  const auto text = RunCommand("ffprobe -v error -show_streams -show_data -of default '" + path + "'");
  if (!text) return streams;
  std::istringstream lines(*text);
  std::string line;
  ProbeStream current;
  std::string block;
  bool inExtradata = false;
  while (std::getline(lines, line)) {
    if (line == "[STREAM]") {
      current = ProbeStream();
      block.clear();
      inExtradata = false;
    } else if (line == "[/STREAM]") {
      const auto values = KeyValues(block);
      current.index = ToInt(values, "index");
      current.codecType = values.count("codec_type") ? values.at("codec_type") : "";
      current.codecName = values.count("codec_name") ? values.at("codec_name") : "";
      current.width = ToInt(values, "width");
      current.height = ToInt(values, "height");
      current.sampleRate = ToInt(values, "sample_rate");
      current.channels = ToInt(values, "channels");
      current.level = ToInt(values, "level");
      current.nalLengthSize = ToInt(values, "nal_length_size");
      streams.push_back(current);
    } else if (line.rfind("extradata=", 0) == 0) {
      inExtradata = true;
    } else if (inExtradata && line.size() > 9 && line[8] == ':') {
      AppendHexLine(line, current.extradata);
    } else {
      inExtradata = false;
      block += line + "\n";
    }
  }
  return streams;
}

std::vector<ProbePacket> ProbePackets(const std::string& path, bool withData) {
  std::vector<ProbePacket> packets;
  const std::string command = std::string("ffprobe -v error -show_packets -show_data_hash md5 ") +
                              (withData ? "-show_data " : "") + "-of default '" + path + "'";
  const auto text = RunCommand(command);
  if (!text) return packets;
  std::istringstream lines(*text);
  std::string line;
  ProbePacket current;
  std::string block;
  bool inData = false;
  while (std::getline(lines, line)) {
    if (line == "[PACKET]") {
      current = ProbePacket();
      block.clear();
      inData = false;
    } else if (line == "[/PACKET]") {
      const auto values = KeyValues(block);
      current.stream = ToInt(values, "stream_index");
      current.pts = values.count("pts") ? std::atoll(values.at("pts").c_str()) : 0;
      current.key = values.count("flags") && values.at("flags").find('K') != std::string::npos;
      current.size = ToInt(values, "size");
      if (values.count("data_hash")) {
        const std::string& hash = values.at("data_hash");
        current.md5 = hash.rfind("MD5:", 0) == 0 ? hash.substr(4) : hash;
      }
      packets.push_back(current);
    } else if (line.rfind("data=", 0) == 0) {
      inData = true;
    } else if (inData && line.size() > 9 && line[8] == ':') {
      AppendHexLine(line, current.data);
    } else {
      inData = false;
      block += line + "\n";
    }
  }
  return packets;
}

std::vector<uint8_t> MakeStartCodeFile(const std::string& codecId, uint64_t width, uint64_t height,
                                       const std::vector<ProbePacket>& packets) {
  FixtureTrack track;
  track.codecId = codecId;
  track.width = width;
  track.height = height;
  track.defaultDuration = 40000000;
  std::vector<FixtureFrame> frames;
  for (const ProbePacket& p : packets) frames.push_back({1, p.data, p.key});
  return MakeTrackFile({track}, frames);
}

std::vector<std::string> MkvinfoCodecIds(const std::string& path) {
  std::vector<std::string> ids;
  const auto text = RunCommand("LC_ALL=C mkvinfo '" + path + "'");
  if (!text) return ids;
  std::istringstream lines(*text);
  std::string line;
  const std::string label = "Codec ID: ";
  while (std::getline(lines, line)) {
    const size_t at = line.find(label);
    if (at != std::string::npos) ids.push_back(line.substr(at + label.size()));
  }
  return ids;
}

SplitterOnFile::SplitterOnFile() {
  HRESULT hr = S_OK;
  CUnknown* object = splitter::CreateInstance(nullptr, &hr);
  filter_ = static_cast<splitter*>(object);
  // The reference the ComPtr takes is the object's first: dropping it deletes the filter.
  ref_ = static_cast<IBaseFilter*>(filter_);
}

SplitterOnFile::~SplitterOnFile() = default;

HRESULT SplitterOnFile::Connect(const std::string& path) {
  CFileAsyncReader* reader = nullptr;
  HRESULT hr = CFileAsyncReader::Open(path.c_str(), &reader);
  if (FAILED(hr)) return hr;
  hr = filter_->ConnectSource(reader);
  reader->Release();
  return hr;
}

HRESULT SplitterOnFile::Connect(const std::vector<uint8_t>& bytes) {
  ComPtr<CMemoryAsyncReader> reader;
  reader.Attach(new CMemoryAsyncReader(bytes));
  return filter_->ConnectSource(reader);
}

std::string SplitterOnFile::PinName(int i) {
  std::string name;
  for (const WCHAR* p = Pin(i).Name(); *p != 0; ++p) name.push_back(static_cast<char>(*p));
  return name;
}

HRESULT SplitterOnFile::OfferedType(int i, CMediaType* mediaType) {
  return Pin(i).GetMediaType(0, mediaType);
}

bool ContainsRun(const uint8_t* haystack, size_t size, const std::vector<uint8_t>& needle) {
  if (needle.empty()) return true;
  if (haystack == nullptr) return false;
  return std::search(haystack, haystack + size, needle.begin(), needle.end()) != haystack + size;
}

}  // namespace vexa::test
