/*
 * Serves byte ranges of a regular file or block device by absolute position. Open refuses other
 * kinds of file and hands the descriptor to a reader object, which closes it when destroyed. Reads
 * carry their own offset and share no file position, so they need no lock. System failures leave
 * as HRESULTs through one errno mapping.
 */
#include "host/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <new>

HRESULT HResultFromErrno(int error) {
  switch (error) {
    case 0:
      return S_OK;
    case ENOENT:
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case ENOTDIR:
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case ENAMETOOLONG:
      return HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME);
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      return E_OUTOFMEMORY;
    case EINVAL:
      return E_INVALIDARG;
    default:
      return E_FAIL;
  }
}

HRESULT CFileAsyncReader::Open(const char* path, CFileAsyncReader** opened, int* errorNumber) {
  if (opened == nullptr) return E_POINTER;
  *opened = nullptr;
  auto fail = [errorNumber](int error) {
    if (errorNumber != nullptr) *errorNumber = error;
    return HResultFromErrno(error);
  };
  if (path == nullptr) return fail(EINVAL);

  // O_NONBLOCK keeps a FIFO from blocking the open until a writer turns up; it is refused below.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    int error = errno;
    ::close(fd);
    return fail(error);
  }
  LONGLONG deviceSize = 0;
  // fstat reports no useful size for a block device, so its end is found by seeking. The moved
  // file position does not matter, since pread ignores it.
  if (S_ISBLK(st.st_mode)) {
    off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) {
      int error = errno;
      ::close(fd);
      return fail(error);
    }
    deviceSize = end;
  } else if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(S_ISDIR(st.st_mode) ? EISDIR : ESPIPE);
  }

  // From here on the reader owns fd; until then each failing path has to close it itself.
  auto* reader = new (std::nothrow) CFileAsyncReader(fd, S_ISREG(st.st_mode), deviceSize);
  if (reader == nullptr) {
    ::close(fd);
    return fail(ENOMEM);
  }
  if (errorNumber != nullptr) *errorNumber = 0;
  *opened = reader;
  return S_OK;
}

CFileAsyncReader::CFileAsyncReader(int fd, bool regularFile, LONGLONG deviceSize)
    : fd(fd), regularFile(regularFile), deviceSize(deviceSize) {}

CFileAsyncReader::~CFileAsyncReader() { ::close(fd); }

STDMETHODIMP CFileAsyncReader::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) {
  if (pBuffer == nullptr && lLength != 0) return E_POINTER;
  if (llPosition < 0 || lLength < 0) return E_INVALIDARG;
  // Checked by subtraction, as the sum of position and length could overflow.
  if (llPosition > std::numeric_limits<LONGLONG>::max() - lLength) return S_FALSE;  // far past any end
  LONG done = 0;
  // pread may give fewer bytes than asked, so the rest is asked for again: 100 wanted and 60 read
  // leaves 40 at position + 60. An interrupted call is simply repeated.
  while (done < lLength) {
    ssize_t got = ::pread(fd, pBuffer + done, static_cast<size_t>(lLength - done), llPosition + done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return HResultFromErrno(errno);
    }
    if (got == 0) return S_FALSE;  // end of file
    done += static_cast<LONG>(got);
  }
  return S_OK;
}

STDMETHODIMP CFileAsyncReader::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
  if (pTotal == nullptr || pAvailable == nullptr) return E_POINTER;
  LONGLONG size = deviceSize;
  // Regular files are measured anew, so a file still being written shows its growth.
  if (regularFile) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return HResultFromErrno(errno);
    size = st.st_size;
  }
  *pTotal = size;
  *pAvailable = size;
  return S_OK;
}

