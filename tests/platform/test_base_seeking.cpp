// CSourceSeeking: its defaults, the checks of SetPositions, and when the Change hooks run and
// what they see.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/seeking.h"

namespace {

// Drives CSourceSeeking through its IMediaSeeking interface and watches the effect from the
// inside. The fixture builds a new object for each test, sends the calls through the interface
// pointer and reads the log through the raw object pointer. A hook that the base calls appends its
// name to calls and the positions it finds to seen, so the order of the hooks and the state they
// meet can both be compared. The results the hooks return are plain fields that a test sets before
// the call.
class TestSeeking : public CSourceSeeking {
 public:
  // Passes addresses and nothing more: hr and callLock are constructed after the base class, so
  // the base constructor must not lock callLock.
  TestSeeking() : CSourceSeeking(OLESTR("test seeking"), nullptr, &hr, &callLock) {}

  // Each hook records its name and the positions it found.
  HRESULT ChangeStart() override { return Record("start", startResult); }
  HRESULT ChangeStop() override { return Record("stop", stopResult); }
  HRESULT ChangeRate() override { return Record("rate", S_OK); }

  void SetDuration(REFERENCE_TIME duration) { m_rtDuration = duration; }

  std::vector<std::string> calls;
  std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> seen;
  HRESULT startResult = S_OK;
  HRESULT stopResult = S_OK;

 private:
  HRESULT Record(const char* name, HRESULT result) {
    // This is the lock the base class was given, so both positions are read as one consistent
    // pair. CCritSec is reentrant, so a caller that already holds it does no harm.
    CAutoLock lock(&callLock);
    calls.push_back(name);
    // Grows in step with calls, so seen[i] belongs to calls[i] until a test clears one of them
    // alone.
    seen.emplace_back(m_rtStart, m_rtStop);
    return result;
  }

  HRESULT hr = S_OK;
  CCritSec callLock;
};

class BaseSeeking : public ::testing::Test {
 protected:
  void SetUp() override {
    object = new TestSeeking;
    // The reference taken here keeps the object alive; object itself is a borrowed pointer and
    // must not be deleted.
    object->NonDelegatingQueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
  }
  TestSeeking* object = nullptr;
  ComPtr<IMediaSeeking> seeking;
};

TEST_F(BaseSeeking, Defaults) {
  // Both start at -1, a value no getter here should return, so an output left unwritten shows up.
  LONGLONG value = -1, other = -1;
  ASSERT_EQ(seeking->GetDuration(&value), S_OK);
  // Half of the largest signed 64-bit value, rounded down; two of these can still be added without
  // overflow.
  EXPECT_EQ(value, 0x3FFFFFFFFFFFFFFFLL);
  ASSERT_EQ(seeking->GetStopPosition(&value), S_OK);
  EXPECT_EQ(value, 0x3FFFFFFFFFFFFFFFLL);
  ASSERT_EQ(seeking->GetPositions(&value, &other), S_OK);
  EXPECT_EQ(value, 0);
  double rate = 0;
  ASSERT_EQ(seeking->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 1.0);
  DWORD caps = 0;
  ASSERT_EQ(seeking->GetCapabilities(&caps), S_OK);
  // 0x37 is 0x01 + 0x02 + 0x04 + 0x10 + 0x20. The missing 0x08 is AM_SEEKING_CanGetCurrentPos, in
  // line with the E_NOTIMPL from GetCurrentPosition.
  EXPECT_EQ(caps, 0x37u);
  ASSERT_EQ(seeking->GetPreroll(&value), S_OK);
  EXPECT_EQ(value, 0);
  ASSERT_EQ(seeking->GetAvailable(&value, &other), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(other, 0x3FFFFFFFFFFFFFFFLL);
  EXPECT_EQ(seeking->GetCurrentPosition(&value), E_NOTIMPL);
}

TEST_F(BaseSeeking, CapabilitiesAndTimeFormats) {
  DWORD asked = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
  EXPECT_EQ(seeking->CheckCapabilities(&asked), S_OK);
  // The argument goes in as the wanted set and comes back as the supported part: 0x1 | 0x8 goes
  // in, 0x1 comes out, and S_FALSE says that some but not all were found.
  asked = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetCurrentPos;
  EXPECT_EQ(seeking->CheckCapabilities(&asked), S_FALSE);
  EXPECT_EQ(asked, static_cast<DWORD>(AM_SEEKING_CanSeekAbsolute));

  GUID format = GUID_NULL;
  EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE);
  EXPECT_EQ(seeking->IsUsingTimeFormat(&TIME_FORMAT_BYTE), S_FALSE);
  EXPECT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), E_INVALIDARG);
  ASSERT_EQ(seeking->GetTimeFormat(&format), S_OK);
  EXPECT_TRUE(IsEqualGUID(format, TIME_FORMAT_MEDIA_TIME));
  ASSERT_EQ(seeking->QueryPreferredFormat(&format), S_OK);
  EXPECT_TRUE(IsEqualGUID(format, TIME_FORMAT_MEDIA_TIME));

  LONGLONG target = 0;
  // A null format stands for the current one, here media time, so source and target agree and 42
  // passes through unchanged.
  EXPECT_EQ(seeking->ConvertTimeFormat(&target, nullptr, 42, &TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(target, 42);
  EXPECT_EQ(seeking->ConvertTimeFormat(&target, &TIME_FORMAT_FRAME, 42, nullptr), E_INVALIDARG);
}

TEST_F(BaseSeeking, EveryPointerIsChecked) {
  EXPECT_EQ(seeking->GetCapabilities(nullptr), E_POINTER);
  EXPECT_EQ(seeking->CheckCapabilities(nullptr), E_POINTER);
  EXPECT_EQ(seeking->IsFormatSupported(nullptr), E_POINTER);
  EXPECT_EQ(seeking->GetDuration(nullptr), E_POINTER);
  EXPECT_EQ(seeking->GetStopPosition(nullptr), E_POINTER);
  EXPECT_EQ(seeking->GetRate(nullptr), E_POINTER);
  EXPECT_EQ(seeking->ConvertTimeFormat(nullptr, nullptr, 0, nullptr), E_POINTER);
  LONGLONG value = 0;
  EXPECT_EQ(seeking->GetPositions(&value, nullptr), E_POINTER);
  EXPECT_EQ(seeking->GetAvailable(nullptr, &value), E_POINTER);
  // The pointer is needed because the flags name a positioning mode; with flags 0 a null pointer
  // is accepted, as other tests here use it.
  EXPECT_EQ(seeking->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_POINTER);
  EXPECT_EQ(seeking->SetPositions(nullptr, 0, nullptr, AM_SEEKING_AbsolutePositioning), E_POINTER);
  EXPECT_TRUE(object->calls.empty());
}

TEST_F(BaseSeeking, SetPositionsStoresThenCallsStopBeforeStart) {
  // In units of 100 ns these are 5 s and 8 s.
  LONGLONG start = 50'000'000, stop = 80'000'000;
  ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame, &stop,
                                   AM_SEEKING_AbsolutePositioning),
            S_OK);
  EXPECT_EQ(object->calls, (std::vector<std::string>{"stop", "start"}));
  // Both hooks already see both new positions.
  EXPECT_EQ(object->seen[0], std::make_pair(start, stop));
  EXPECT_EQ(object->seen[1], std::make_pair(start, stop));

  // Clears the names but not seen, so from here on the indices of the two no longer match.
  object->calls.clear();
  LONGLONG delta = 10'000'000;
  ASSERT_EQ(seeking->SetPositions(&delta, AM_SEEKING_RelativePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
  EXPECT_EQ(object->calls, (std::vector<std::string>{"start"}));
  LONGLONG current = 0, last = 0;
  seeking->GetPositions(&current, &last);
  // Relative to the old start: 50,000,000 + 10,000,000. The stop side had no mode, so it keeps its
  // value and its hook stays silent.
  EXPECT_EQ(current, 60'000'000);
  EXPECT_EQ(last, 80'000'000);

  object->calls.clear();
  LONGLONG length = 5'000'000;
  ASSERT_EQ(seeking->SetPositions(nullptr, 0, &length, AM_SEEKING_IncrementalPositioning), S_OK);
  EXPECT_EQ(object->calls, (std::vector<std::string>{"stop"}));
  seeking->GetPositions(&current, &last);
  // Incremental counts from the current start: 60,000,000 + 5,000,000.
  EXPECT_EQ(last, 65'000'000);
  ASSERT_EQ(seeking->SetPositions(nullptr, 0, &length, AM_SEEKING_RelativePositioning), S_OK);
  seeking->GetPositions(&current, &last);
  // Relative counts from the old stop instead: 65,000,000 + 5,000,000.
  EXPECT_EQ(last, 70'000'000);
}

TEST_F(BaseSeeking, RefusedFlagsChangeNothing) {
  // Neither value equals a default, so a store made before the flags were checked would be visible
  // at the end.
  LONGLONG start = 7, stop = 9;
  struct Case {
    DWORD startFlags;
    DWORD stopFlags;
  };
  const Case cases[] = {
      {AM_SEEKING_IncrementalPositioning, 0},  // an incremental start means nothing
      {AM_SEEKING_SeekToKeyFrame, 0},          // a hint without a positioning mode
      {0, AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame},
      {0, AM_SEEKING_ReturnTime},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(seeking->SetPositions(&start, c.startFlags, &stop, c.stopFlags), E_INVALIDARG)
        << c.startFlags << "/" << c.stopFlags;
  }
  EXPECT_TRUE(object->calls.empty());
  LONGLONG current = -1, last = -1;
  seeking->GetPositions(&current, &last);
  EXPECT_EQ(current, 0);
  EXPECT_EQ(last, 0x3FFFFFFFFFFFFFFFLL);
}

TEST_F(BaseSeeking, TheLastHookDecidesTheResult) {
  LONGLONG start = 1, stop = 2;
  object->stopResult = E_FAIL;
  EXPECT_EQ(
      seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
      S_OK);
  object->stopResult = S_OK;
  object->startResult = E_UNEXPECTED;
  EXPECT_EQ(
      seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
      E_UNEXPECTED);
  // With no start mode ChangeStart is not called, so its E_UNEXPECTED cannot reach the caller and
  // the result of ChangeStop stands.
  EXPECT_EQ(seeking->SetPositions(nullptr, 0, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
}

TEST_F(BaseSeeking, SetRateStoresAnyRateThenCallsChangeRate) {
  ASSERT_EQ(seeking->SetRate(2.0), S_OK);
  double rate = 0;
  seeking->GetRate(&rate);
  EXPECT_EQ(rate, 2.0);
  // The base class puts no range on the rate, so a subclass that cannot play backwards has to deal
  // with that in ChangeRate.
  ASSERT_EQ(seeking->SetRate(-1.0), S_OK);
  seeking->GetRate(&rate);
  EXPECT_EQ(rate, -1.0);
  EXPECT_EQ(object->calls, (std::vector<std::string>{"rate", "rate"}));
}

TEST_F(BaseSeeking, DurationIsWhatTheSubclassSets) {
  object->SetDuration(90'000'000);
  LONGLONG value = 0, latest = 0;
  seeking->GetDuration(&value);
  EXPECT_EQ(value, 90'000'000);
  seeking->GetAvailable(&value, &latest);
  // The end of the available range follows the duration; it is not a value to set separately.
  EXPECT_EQ(latest, 90'000'000);
}

}  // namespace
