/*
 * Makes media files for the codec tests, reads codec IDs back through mkvinfo, and connects a
 * splitter to a file or a byte buffer without a graph. SplitterOnFile creates the filter when
 * constructed; a test then calls Connect and inspects the output pins. The file helpers report
 * failure by an empty result, not by failing the test, so callers must check for it.
 */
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

// Makes the elementary stream first, then has mkvmerge wrap it. The result is the path of the
// finished file, or empty when mkvmerge is missing or either step fails.
std::string MakeRemuxedFile(const std::string& name, const std::string& arguments,
                            const std::string& elementary) {
  if (!HaveProgram("mkvmerge")) return {};
  const std::string stream = MakeFfmpegFile(elementary, arguments);
  if (stream.empty()) return {};
  // One lock for all calls in the process keeps two threads from both finding the target missing
  // and writing it at once.
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  const std::string target = RunDirectory() + "/" + name;
  // An existing target is returned whatever the arguments are, so a name must stand for one set of
  // arguments within a run.
  if (access(target.c_str(), R_OK) == 0) return target;
  if (!RunCommand("mkvmerge -q -o '" + target + "' '" + stream + "' 2>&1")) return {};
  return target;
}



std::vector<uint8_t> MakeStartCodeFile(const std::string& codecId, uint64_t width, uint64_t height,
                                       const std::vector<ProbePacket>& packets) {
  FixtureTrack track;
  track.codecId = codecId;
  track.width = width;
  track.height = height;
  // 40000000 ns is 40 ms, the spacing that MakeTrackFile gives the frames.
  track.defaultDuration = 40000000;
  std::vector<FixtureFrame> frames;
  // The 1 is the track number, which must match the default number of FixtureTrack.
  for (const ProbePacket& p : packets) frames.push_back({1, p.data, p.key});
  return MakeTrackFile({track}, frames);
}

std::vector<std::string> MkvinfoCodecIds(const std::string& path) {
  std::vector<std::string> ids;
  // LC_ALL=C keeps the output untranslated, since the search below relies on the English label.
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
  filter = static_cast<splitter*>(object);
  // The reference the ComPtr takes is the object's first: dropping it deletes the filter.
  ref = static_cast<IBaseFilter*>(filter);
}

// The filter lives through ref, so references from Filter or Pin must not be used after this
// object is gone.
SplitterOnFile::~SplitterOnFile() = default;

HRESULT SplitterOnFile::Connect(const std::string& path) {
  CFileAsyncReader* reader = nullptr;
  HRESULT hr = CFileAsyncReader::Open(path.c_str(), &reader);
  if (FAILED(hr)) return hr;
  hr = filter->ConnectSource(reader);
  // Gives up the reference obtained from Open whether or not the connection succeeded.
  reader->Release();
  return hr;
}

HRESULT SplitterOnFile::Connect(const std::vector<uint8_t>& bytes) {
  ComPtr<CMemoryAsyncReader> reader;
  reader.Attach(new CMemoryAsyncReader(bytes));
  return filter->ConnectSource(reader);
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
  // An empty needle counts as found even in a null haystack, so this test must come before the
  // null check.
  if (needle.empty()) return true;
  if (haystack == nullptr) return false;
  return std::search(haystack, haystack + size, needle.begin(), needle.end()) != haystack + size;
}

}  // namespace vexa::test
