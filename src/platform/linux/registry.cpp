// The registry for Linux: an in-memory tree per predefined root, behind one lock.
#include "platform/registry.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <unordered_set>

#include "platform/com.h"

namespace {

// Case-insensitive order for key and value names. Windows folds with its Unicode upper-case
// table; ASCII, Latin-1, Greek and Cyrillic letters are folded here, which covers every name
// this program writes.
char16_t Fold(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c < 0x80) return c;
  // 0xF7 is the division sign and has no capital, and 0xFF is left out because its capital lies
  // outside Latin-1.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  // 0x3C2 is the final sigma; the code point 0x20 below it is not a letter.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  // These Cyrillic letters lie 0x50 above their capitals: 0x451 folds to 0x401.
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}

// Orders the children map, so it governs both key lookup and the index order of RegEnumKeyExW.
// Names that differ only in case are one key, and a name that is a prefix of another sorts first.
// A change to Fold changes which names collide.
struct FoldLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      const char16_t x = Fold(a[i]), y = Fold(b[i]);
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

bool FoldEqual(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && !FoldLess()(a, b) && !FoldLess()(b, a);
}

struct StoredValue {
  std::u16string name;
  DWORD type;
  std::vector<BYTE> data;
};

// One key. The parent's map and open handles share ownership, so a key that has been removed stays
// in memory until its last handle is closed.
struct Node {
  std::u16string name;
  // Not owning, and null for a root or a detached key. It has to be cleared before the parent can
  // go away, since a handle may keep the child alive longer.
  Node* parent = nullptr;
  // Tells Resolve that a handle still holds a key which is no longer in the tree.
  bool deleted = false;
  std::map<std::u16string, std::shared_ptr<Node>, FoldLess> children;
  std::vector<StoredValue> values;  // in the order first set

  // The pointer goes into the values vector, so adding or erasing a value invalidates it.
  StoredValue* FindValue(const std::u16string& valueName) {
    for (StoredValue& v : values) {
      if (FoldEqual(v.name, valueName)) return &v;
    }
    return nullptr;
  }
};
using NodePtr = std::shared_ptr<Node>;

// The address of this object is the HKEY value given to callers. Its access mask is fixed when the
// key is opened.
struct KeyHandle {
  NodePtr node;
  REGSAM access;
};

// The names, the handles and Registry::roots are parallel arrays, so one index must mean the same
// root in all of them.
constexpr size_t kRootCount = 3;
constexpr const char* kRootNames[kRootCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                                "HKEY_LOCAL_MACHINE"};
const HKEY kRootHandles[kRootCount] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};

// All state of the registry. The lock guards the trees and the set of open handles; the backing
// file fields are set while the object is being made and only read afterwards.
struct Registry {
  // Not recursive. Persist takes saveLock first and then this lock through SaveToText, so code
  // that holds this lock must not call Persist.
  std::mutex lock;
  std::array<NodePtr, kRootCount> roots;
  std::unordered_set<KeyHandle*> handles;
  // The file named by VEXA_REGISTRY at first use, written after every change; set once before
  // the registry is handed out. When the file exists but cannot be read as a registry, changes
  // are refused, so that nothing in it is lost.
  std::string backingFile;
  bool backingUnreadable = false;
  std::mutex saveLock;  // one write of the file at a time

  Registry() {
    for (NodePtr& root : roots) root = std::make_shared<Node>();
  }
};

// Declared ahead because it relies on the text parser, which is defined near the end.
void AttachBackingFile(Registry& r);

// Never destroyed, so that keys may be used from static destructors and late threads.
Registry& TheRegistry() {
  // The language runs this initialiser once even when several threads arrive together.
  // AttachBackingFile gets the object as an argument, because calling TheRegistry from inside the
  // initialiser would re-enter it.
  static Registry* registry = [] {
    auto* made = new Registry();
    AttachBackingFile(*made);
    return made;
  }();
  return *registry;
}

LSTATUS Persist(Registry& r);

// Runs a change under the registry's lock; body sets its flag when it changed the tree, which
// is then written to the backing file (ERROR_CANTWRITE when that fails).
template <typename Body>
LSTATUS Change(Registry& r, Body body) {
  // Refused before the body runs, so the tree in memory stays unchanged too.
  if (r.backingUnreadable) return ERROR_BADDB;
  bool changed = false;
  LSTATUS status;
  {
    // The block ends before Persist is called, because saving takes the same lock again to read
    // the tree.
    std::lock_guard lock(r.lock);
    status = body(changed);
  }
  // When the write fails, the change stays in memory although the caller gets ERROR_CANTWRITE.
  if (status == ERROR_SUCCESS && changed) status = Persist(r);
  return status;
}

// Every right of a handle to a predefined root.
constexpr REGSAM kAllAccess = KEY_ALL_ACCESS;

// Turns the generic bits into registry rights and keeps the low 24 bits as given. For example,
// 0x80000000 becomes KEY_READ. The result is stored in the handle and tested by later calls.
REGSAM MapAccess(REGSAM sam) {
  constexpr REGSAM kGenericRead = 0x80000000u, kGenericWrite = 0x40000000u, kGenericAll = 0x10000000u,
                   kMaximumAllowed = 0x02000000u;
  REGSAM mapped = sam & 0x00FFFFFFu;
  if (sam & kGenericRead) mapped |= KEY_READ;
  if (sam & kGenericWrite) mapped |= KEY_WRITE;
  if (sam & (kGenericAll | kMaximumAllowed)) mapped |= KEY_ALL_ACCESS;
  return mapped;
}

// Resolves a handle under the lock. ERROR_INVALID_HANDLE for an unknown one, ERROR_KEY_DELETED
// for one whose key has been deleted.
LSTATUS Resolve(Registry& r, HKEY key, NodePtr* node, REGSAM* access) {
  // The predefined roots are fixed values that have no entry in the handle set, so they are
  // matched first.
  for (size_t i = 0; i < kRootCount; ++i) {
    if (key == kRootHandles[i]) {
      *node = r.roots[i];
      *access = kAllAccess;
      return ERROR_SUCCESS;
    }
  }
  auto* handle = reinterpret_cast<KeyHandle*>(key);
  // The set is searched by pointer value before the handle is dereferenced, so a closed or made-up
  // value is rejected without touching its memory.
  if (key == nullptr || r.handles.count(handle) == 0) return ERROR_INVALID_HANDLE;
  if (handle->node->deleted) return ERROR_KEY_DELETED;
  *node = handle->node;
  *access = handle->access;
  return ERROR_SUCCESS;
}

// Resolves a handle as Resolve does and then wants every right in needed on it:
// ERROR_ACCESS_DENIED when one is missing.
LSTATUS ResolveWith(Registry& r, HKEY key, REGSAM needed, NodePtr* node) {
  REGSAM access;
  if (LSTATUS status = Resolve(r, key, node, &access); status != ERROR_SUCCESS) return status;
  // Compares with needed itself and not with zero, so a handle that has just some of the wanted
  // rights is refused.
  return (access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// A null value name becomes the empty name, under which a key's default value is stored.
std::u16string FromWide(LPCWSTR s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

// Splits a subkey path into its names; empty names (doubled or trailing backslashes) are skipped.
LSTATUS SplitPath(LPCWSTR path, std::vector<std::u16string>* names) {
  names->clear();
  // A null path, like an empty one, gives no names and so stands for the key itself.
  if (path == nullptr) return ERROR_SUCCESS;
  if (path[0] == u'\\') return ERROR_BAD_PATHNAME;
  std::u16string current;
  for (const WCHAR* p = path;; ++p) {
    if (*p == u'\\' || *p == 0) {
      if (!current.empty()) names->push_back(std::move(current));
      // A string that has been moved from has unspecified contents, so it is cleared before reuse.
      current.clear();
      if (*p == 0) break;
    } else {
      current.push_back(*p);
    }
  }
  return ERROR_SUCCESS;
}

NodePtr FindChild(const NodePtr& node, const std::u16string& name) {
  auto it = node->children.find(name);
  return it != node->children.end() ? it->second : nullptr;
}

// An empty list returns the starting node. The caller must hold the lock.
NodePtr Walk(NodePtr node, const std::vector<std::u16string>& names) {
  for (const std::u16string& name : names) {
    node = FindChild(node, name);
    if (node == nullptr) return nullptr;
  }
  return node;
}

// Marks the key and its whole subtree, and cuts the parent pointers below it, since handles can
// keep a descendant alive after its parent is freed. The parent link and children map of the top
// node are left to the caller.
void MarkDeleted(Node& node) {
  node.deleted = true;
  for (auto& [name, child] : node.children) {
    MarkDeleted(*child);
    child->parent = nullptr;
  }
}

// Removes a key and everything below it; open handles to any of them see ERROR_KEY_DELETED.
void RemoveTree(const NodePtr& node) {
  // Must come before the children are cleared, as it reaches the subtree through them.
  MarkDeleted(*node);
  node->children.clear();
  node->values.clear();
  if (node->parent != nullptr) {
    // The caller must hold its own pointer to the node. If node referred to the map's entry,
    // erasing that entry could destroy the node while its name and parent are still in use.
    node->parent->children.erase(node->name);
    node->parent = nullptr;
  }
}

// Needs the lock. The handle is owned by the set's user until RegCloseKey removes and deletes it.
HKEY NewHandle(Registry& r, NodePtr node, REGSAM access) {
  auto* handle = new KeyHandle{std::move(node), access};
  r.handles.insert(handle);
  return reinterpret_cast<HKEY>(handle);
}

// Copies a name into a caller's buffer of *size WCHARs (terminator included); on success *size
// becomes the length without the terminator.
LSTATUS CopyName(const std::u16string& name, LPWSTR buffer, LPDWORD size) {
  if (buffer == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
  // The terminator counts here: the name abc needs a size of 4. On ERROR_MORE_DATA the size is
  // left as it was.
  if (name.size() + 1 > *size) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = 0;
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Copies value data the way RegQueryValueExW reports it.
LSTATUS CopyData(const StoredValue& value, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  if (type != nullptr) *type = value.type;
  // With neither buffer nor size the call just reports the type and that the value exists.
  if (size == nullptr) return ERROR_SUCCESS;
  const DWORD needed = static_cast<DWORD>(value.data.size());
  // A buffer that is too small receives no partial data, just the size to retry with. A null
  // buffer skips this test and asks for the size alone.
  if (data != nullptr && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (data != nullptr) std::copy(value.data.begin(), value.data.end(), data);
  *size = needed;
  return ERROR_SUCCESS;
}

}  // namespace

// Walks the path from hKey, adds the names that are missing and returns a handle to the last one.
// An empty path gives a second handle to the same key.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                        const LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::vector<std::u16string> names;
  if (LSTATUS status = SplitPath(lpSubKey, &names); status != ERROR_SUCCESS) return status;

  Registry& r = TheRegistry();
  DWORD disposition = REG_OPENED_EXISTING_KEY;
  const LSTATUS result = Change(r, [&](bool& changed) -> LSTATUS {
    NodePtr node;
    REGSAM access;
    if (LSTATUS status = Resolve(r, hKey, &node, &access); status != ERROR_SUCCESS) return status;
    for (const std::u16string& name : names) {
      NodePtr child = FindChild(node, name);
      if (child == nullptr) {
        // The right is asked for only when a key is missing, so a read-only handle can still open
        // an existing path. It is the right of hKey that counts at each level.
        if ((access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
        child = std::make_shared<Node>();
        child->name = name;
        // A raw pointer is enough because the parent's map owns the child.
        child->parent = node.get();
        node->children.emplace(name, child);
        // Set again for each name, so the final value describes the last key on the path.
        disposition = REG_CREATED_NEW_KEY;
        changed = true;
      } else {
        disposition = REG_OPENED_EXISTING_KEY;
      }
      node = std::move(child);
    }
    *phkResult = NewHandle(r, std::move(node), MapAccess(samDesired));
    return ERROR_SUCCESS;
  });
  if (result != ERROR_SUCCESS) {
    // A handle may already exist when writing the backing file fails. It is closed so that the
    // caller gets no handle with an error, while the new keys stay in the tree.
    if (*phkResult != nullptr) RegCloseKey(*phkResult);
    *phkResult = nullptr;
    return result;
  }
  if (lpdwDisposition != nullptr) *lpdwDisposition = disposition;
  return ERROR_SUCCESS;
}

// Changes nothing, so it takes the lock directly instead of going through Change and also works
// when the backing file could not be read.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::vector<std::u16string> names;
  if (LSTATUS status = SplitPath(lpSubKey, &names); status != ERROR_SUCCESS) return status;

  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  NodePtr node;
  REGSAM access;
  if (LSTATUS status = Resolve(r, hKey, &node, &access); status != ERROR_SUCCESS) return status;
  node = Walk(std::move(node), names);
  if (node == nullptr) return ERROR_FILE_NOT_FOUND;
  *phkResult = NewHandle(r, std::move(node), MapAccess(samDesired));
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
  // The predefined roots were not allocated here, so closing them does nothing.
  for (HKEY root : kRootHandles) {
    if (hKey == root) return ERROR_SUCCESS;
  }
  Registry& r = TheRegistry();
  KeyHandle* handle = reinterpret_cast<KeyHandle*>(hKey);
  {
    std::lock_guard lock(r.lock);
    // Erasing decides who owns the object: of two threads closing the same handle, one gets 0 and
    // stops before the delete.
    if (r.handles.erase(handle) == 0) return ERROR_INVALID_HANDLE;
  }
  // Once out of the set the handle can no longer be resolved, so it is freed outside the lock.
  // This may also free a removed key that it kept alive.
  delete handle;
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
  // Null data is accepted with a zero size and stores an empty value.
  if (lpData == nullptr && cbData != 0) return ERROR_INVALID_PARAMETER;
  Registry& r = TheRegistry();
  return Change(r, [&](bool& changed) -> LSTATUS {
    NodePtr node;
    if (LSTATUS status = ResolveWith(r, hKey, KEY_SET_VALUE, &node); status != ERROR_SUCCESS) return status;
    const std::u16string name = FromWide(lpValueName);
    // The bytes are copied as given, so a string without a terminator is stored without one.
    std::vector<BYTE> data(lpData, lpData + cbData);
    if (StoredValue* existing = node->FindValue(name)) {
      // An existing value keeps its place in the order and the spelling of its name; only type and
      // data are replaced.
      existing->type = dwType;
      existing->data = std::move(data);
    } else {
      node->values.push_back({name, dwType, std::move(data)});
    }
    changed = true;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  NodePtr node;
  if (LSTATUS status = ResolveWith(r, hKey, KEY_QUERY_VALUE, &node); status != ERROR_SUCCESS) return status;
  // The pointer is used only under the lock, since a later change could move or erase the value.
  const StoredValue* value = node->FindValue(FromWide(lpValueName));
  if (value == nullptr) return ERROR_FILE_NOT_FOUND;
  return CopyData(*value, lpType, lpData, lpcbData);
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  Registry& r = TheRegistry();
  return Change(r, [&](bool& changed) -> LSTATUS {
    NodePtr node;
    if (LSTATUS status = ResolveWith(r, hKey, KEY_SET_VALUE, &node); status != ERROR_SUCCESS) return status;
    const std::u16string name = FromWide(lpValueName);
    for (auto it = node->values.begin(); it != node->values.end(); ++it) {
      if (FoldEqual(it->name, name)) {
        // The values behind it move down by one, so a caller that enumerates and deletes must not
        // advance its index.
        node->values.erase(it);
        changed = true;
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  // Null is refused, while an empty string gives no names and means the key behind hKey.
  if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
  std::vector<std::u16string> names;
  if (LSTATUS status = SplitPath(lpSubKey, &names); status != ERROR_SUCCESS) return status;
  Registry& r = TheRegistry();
  return Change(r, [&](bool& changed) -> LSTATUS {
    NodePtr node;
    REGSAM access;
    if (LSTATUS status = Resolve(r, hKey, &node, &access); status != ERROR_SUCCESS) return status;
    // The local pointer keeps the node alive while RemoveTree erases it from its parent.
    node = Walk(std::move(node), names);
    if (node == nullptr) return ERROR_FILE_NOT_FOUND;
    if (node->parent == nullptr || !node->children.empty())
      return ERROR_ACCESS_DENIED;  // a root, or has subkeys
    RemoveTree(node);
    changed = true;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  std::vector<std::u16string> names;
  if (LSTATUS status = SplitPath(lpSubKey, &names); status != ERROR_SUCCESS) return status;
  Registry& r = TheRegistry();
  return Change(r, [&](bool& changed) -> LSTATUS {
    // Checked on hKey alone, not on the keys below it. A predefined root passes because Resolve
    // gives it full access.
    constexpr REGSAM kNeeded = DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE;
    NodePtr node;
    if (LSTATUS status = ResolveWith(r, hKey, kNeeded, &node); status != ERROR_SUCCESS) return status;
    if (names.empty()) {
      // No subkey: empty the key itself and keep it.
      MarkDeleted(*node);
      // MarkDeleted also marked the top key, which is kept, so the mark is taken back and handles
      // to it go on working. Handles to its former subkeys give ERROR_KEY_DELETED.
      node->deleted = false;
      node->children.clear();
      node->values.clear();
      changed = true;
      return ERROR_SUCCESS;
    }
    node = Walk(std::move(node), names);
    if (node == nullptr) return ERROR_FILE_NOT_FOUND;
    // The path had at least one name, so this node has a parent and cannot be a root.
    RemoveTree(node);
    changed = true;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  NodePtr node;
  if (LSTATUS status = ResolveWith(r, hKey, KEY_ENUMERATE_SUB_KEYS, &node); status != ERROR_SUCCESS)
    return status;
  // The index follows the sorted order of the map, so creating or deleting a subkey between calls
  // can shift later indexes.
  if (dwIndex >= node->children.size()) return ERROR_NO_MORE_ITEMS;
  // A map has no access by position, so each call steps from the first child.
  const Node& child = *std::next(node->children.begin(), dwIndex)->second;
  if (LSTATUS status = CopyName(child.name, lpName, lpcchName); status != ERROR_SUCCESS) return status;
  if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) {
    // No class is stored for a key, so an empty one is reported; the write time below is zero for
    // the same reason.
    lpClass[0] = 0;
    *lpcchClass = 0;
  }
  if (lpftLastWriteTime != nullptr) *lpftLastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  NodePtr node;
  if (LSTATUS status = ResolveWith(r, hKey, KEY_QUERY_VALUE, &node); status != ERROR_SUCCESS) return status;
  // Values are counted in the order they were first set, not sorted as subkeys are.
  if (dwIndex >= node->values.size()) return ERROR_NO_MORE_ITEMS;
  const StoredValue& value = node->values[dwIndex];
  // The name is copied before the data. If the data buffer is then too small, the name size
  // already holds the length without terminator and must be reset by the caller before a retry.
  if (LSTATUS status = CopyName(value.name, lpValueName, lpcchValueName); status != ERROR_SUCCESS)
    return status;
  return CopyData(value, lpType, lpData, lpcbData);
}

namespace vexa::registry {

namespace {

// The chain holds the keys below the root, outermost first, and the stored spelling of each is
// used.
std::string PathOf(size_t root, const std::vector<const Node*>& chain) {
  std::string path = kRootNames[root];
  for (const Node* node : chain) {
    path += '\\';
    path += Utf16ToUtf8(node->name);
  }
  return path;
}

// Visits every key depth-first, parents before children, with its path; roots first, with
// `isRoot` set.
template <typename Visit>
void ForEachKey(const Registry& r, Visit visit) {
  for (size_t i = 0; i < kRootCount; ++i) {
    std::vector<const Node*> chain;
    visit(kRootNames[i], *r.roots[i], true);
    // A lambda cannot name itself, so it is passed to itself as an argument.
    auto recurse = [&](auto& self, const Node& node) -> void {
      for (const auto& [name, child] : node.children) {
        // The push and the pop surround the visit of the subtree, so the chain always matches the
        // key being visited.
        chain.push_back(child.get());
        visit(PathOf(i, chain), *child, false);
        self(self, *child);
        chain.pop_back();
      }
    };
    recurse(recurse, *r.roots[i]);
  }
}

Value ToValue(const std::string& key, const StoredValue& stored) {
  return Value{key, Utf16ToUtf8(stored.name), stored.type, stored.data};
}

// Finds the node at a UTF-8 path that starts with a root's name; nullptr when missing.
const Node* FindNode(const Registry& r, std::string_view path) {
  // Without a backslash the whole path is the root name and rest stays empty, so the root itself
  // is returned.
  const size_t cut = path.find('\\');
  const std::u16string rootName = Utf8ToUtf16(path.substr(0, cut));
  for (size_t i = 0; i < kRootCount; ++i) {
    if (!FoldEqual(rootName, Utf8ToUtf16(kRootNames[i]))) continue;
    const Node* node = r.roots[i].get();
    std::string_view rest = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
    // A single trailing backslash leaves rest empty and ends the loop. A doubled one is looked up
    // as an empty name and not skipped as in SplitPath.
    while (!rest.empty() && node != nullptr) {
      const size_t next = rest.find('\\');
      const std::u16string name = Utf8ToUtf16(rest.substr(0, next));
      auto it = node->children.find(name);
      node = it != node->children.end() ? it->second.get() : nullptr;
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    }
    return node;
  }
  return nullptr;
}

// Makes text fit for one field of a line: tab, line ends and other control bytes become % and two
// hex digits, so a tab turns into %09. The percent sign is escaped too, which lets Unescape
// restore the text exactly.
std::string Escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // As a signed char, a UTF-8 byte above 0x7F would be negative and pass the test for control
    // bytes.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || byte == '%') {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", byte);
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// On failure *out may hold the part decoded so far, so callers must drop it.
bool Unescape(std::string_view text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *out += text[i];
      continue;
    }
    // Both digits must lie within the text: %4 at the end fails, while %41 gives A.
    if (i + 2 >= text.size()) return false;
    const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return true;
}

std::string Hex(const std::vector<BYTE>& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const BYTE b : data) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// Empty text is valid and gives empty data, as Hex writes it.
bool ParseHex(std::string_view text, std::vector<BYTE>* data) {
  if (text.size() % 2 != 0) return false;
  data->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    data->push_back(static_cast<BYTE>(hi << 4 | lo));
  }
  return true;
}

// The text of a string value when its data is exactly UTF-16 text with one terminator that
// survives the trip through UTF-8; false when the value must be written as hex.
bool StringText(const std::vector<BYTE>& data, std::string* text) {
  if (data.size() < 2 || data.size() % 2 != 0 || data[data.size() - 1] != 0 || data[data.size() - 2] != 0) {
    return false;
  }
  // The terminator is left out here and added again by StringData, so the bytes 41 00 00 00 become
  // the text A.
  std::u16string wide(data.size() / 2 - 1, u'\0');
  for (size_t i = 0; i < wide.size(); ++i)
    wide[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  *text = Utf16ToUtf8(wide);
  return Utf8ToUtf16(*text) == wide;
}

// The inverse of StringText: low byte first, then one zero WCHAR.
std::vector<BYTE> StringData(const std::string& text) {
  const std::u16string wide = Utf8ToUtf16(text);
  std::vector<BYTE> data;
  for (const char16_t c : wide) {
    data.push_back(static_cast<BYTE>(c & 0xFF));
    data.push_back(static_cast<BYTE>(c >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

// Starts at the last byte, so 01 02 00 00 gives 0x201. It is called with 4 or 8 bytes; more than 8
// would push the upper ones out.
uint64_t LittleEndian(const std::vector<BYTE>& data) {
  uint64_t v = 0;
  for (size_t i = data.size(); i-- > 0;) v = v << 8 | data[i];
  return v;
}

// Picks the most readable form that ParseValue can turn back into the same type and bytes. Data
// that does not match its type, such as a REG_DWORD of 3 bytes, falls through to the form
// hex(type), which holds any bytes.
std::string FormatValue(const StoredValue& value, std::string* typeName) {
  std::string text;
  char number[32];
  if ((value.type == REG_SZ || value.type == REG_EXPAND_SZ) && StringText(value.data, &text)) {
    *typeName = value.type == REG_SZ ? "REG_SZ" : "REG_EXPAND_SZ";
    return Escape(text);
  }
  if (value.type == REG_DWORD && value.data.size() == 4) {
    *typeName = "REG_DWORD";
    // The fixed width matters, because ParseNumber takes exactly two digits per byte.
    std::snprintf(number, sizeof number, "0x%08llX",
                  static_cast<unsigned long long>(LittleEndian(value.data)));
    return number;
  }
  if (value.type == REG_QWORD && value.data.size() == 8) {
    *typeName = "REG_QWORD";
    std::snprintf(number, sizeof number, "0x%016llX",
                  static_cast<unsigned long long>(LittleEndian(value.data)));
    return number;
  }
  *typeName =
      value.type == REG_BINARY ? std::string("REG_BINARY") : "hex(" + std::to_string(value.type) + ")";
  return Hex(value.data);
}

bool ParseNumber(std::string_view text, size_t bytes, std::vector<BYTE>* data) {
  // Four bytes need exactly 10 characters, prefix included. The exact length also keeps v from
  // overflowing, as at most 8 bytes are asked for.
  if (text.size() != 2 + 2 * bytes || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  uint64_t v = 0;
  for (const char c : text.substr(2)) {
    const int d = HexValue(c);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  data->clear();
  // Stores the low byte first, the reverse of LittleEndian: 0x00000201 gives 01 02 00 00.
  for (size_t i = 0; i < bytes; ++i) data->push_back(static_cast<BYTE>(v >> (8 * i)));
  return true;
}

// Reads what FormatValue wrote. The outputs may be partly set when it returns false.
bool ParseValue(std::string_view typeName, std::string_view text, DWORD* type, std::vector<BYTE>* data) {
  std::string unescaped;
  if (typeName == "REG_SZ" || typeName == "REG_EXPAND_SZ") {
    if (!Unescape(text, &unescaped)) return false;
    *type = typeName == "REG_SZ" ? REG_SZ : REG_EXPAND_SZ;
    *data = StringData(unescaped);
    return true;
  }
  if (typeName == "REG_DWORD") {
    *type = REG_DWORD;
    return ParseNumber(text, 4, data);
  }
  if (typeName == "REG_QWORD") {
    *type = REG_QWORD;
    return ParseNumber(text, 8, data);
  }
  if (typeName == "REG_BINARY") {
    *type = REG_BINARY;
    return ParseHex(text, data);
  }
  // More than 5 characters means at least one between the brackets; hex(7) leaves the digit 7.
  if (typeName.size() > 5 && typeName.substr(0, 4) == "hex(" && typeName.back() == ')') {
    const std::string_view digits = typeName.substr(4, typeName.size() - 5);
    uint64_t v = 0;
    for (const char c : digits) {
      // Bounds v before the multiplication. 429496729 may still take one more digit and so pass 32
      // bits, as in 4294967299, which the check after the loop catches.
      if (c < '0' || c > '9' || v > 0xFFFFFFFFu / 10) return false;
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (digits.empty() || v > 0xFFFFFFFFu) return false;
    *type = static_cast<DWORD>(v);
    return ParseHex(text, data);
  }
  return false;
}

// Finds or creates the node at an escaped path in a tree under construction.
Node* MakePath(std::array<NodePtr, kRootCount>& roots, std::string_view escapedPath) {
  std::string path;
  // Unescaped before it is split, so a backslash written as %5C separates names as well.
  if (!Unescape(escapedPath, &path)) return nullptr;
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t cut = path.find('\\', start);
    parts.push_back(path.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  Node* node = nullptr;
  for (size_t i = 0; i < kRootCount; ++i) {
    if (FoldEqual(Utf8ToUtf16(parts[0]), Utf8ToUtf16(kRootNames[i]))) node = roots[i].get();
  }
  if (node == nullptr) return nullptr;
  for (size_t i = 1; i < parts.size(); ++i) {
    // Doubled or trailing backslashes make the line malformed here, while SplitPath skips them.
    if (parts[i].empty()) return nullptr;
    const std::u16string name = Utf8ToUtf16(parts[i]);
    auto it = node->children.find(name);
    // The search ignores case, so lines that differ only in case meet in one key, which keeps the
    // spelling read first.
    if (it == node->children.end()) {
      auto child = std::make_shared<Node>();
      child->name = name;
      child->parent = node;
      it = node->children.emplace(name, std::move(child)).first;
    }
    node = it->second.get();
  }
  return node;
}

// Keeps empty fields, so a default value with its empty name still gives four. The views point
// into line and are valid only while it is unchanged.
std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t cut = line.find('\t', start);
    fields.push_back(
        line.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return fields;
}

}  // namespace

// Decodes the data as UTF-16 whatever the type is. An odd last byte is ignored and all trailing
// zeros are dropped.
std::string Value::Text() const {
  if (data.size() < 2) return {};
  std::u16string wide(data.size() / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i)
    wide[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  while (!wide.empty() && wide.back() == 0) wide.pop_back();
  return Utf16ToUtf8(wide);
}

// Data of any other size than 4 bytes gives 0, the same as a stored zero.
DWORD Value::Dword() const { return data.size() == 4 ? static_cast<DWORD>(LittleEndian(data)) : 0; }

std::vector<std::string> ListKeys() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  std::vector<std::string> keys;
  ForEachKey(r, [&](const std::string& path, const Node&, bool isRoot) {
    if (!isRoot) keys.push_back(path);
  });
  return keys;
}

std::vector<Value> ListValues() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  std::vector<Value> values;
  // Unlike ListKeys this does not skip the roots, since they can hold values too.
  ForEachKey(r, [&](const std::string& path, const Node& node, bool) {
    for (const StoredValue& v : node.values) values.push_back(ToValue(path, v));
  });
  return values;
}

bool KeyExists(const std::string& path) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  return FindNode(r, path) != nullptr;
}

bool GetValue(const std::string& path, const std::string& name, Value* value) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  const Node* node = FindNode(r, path);
  if (node == nullptr) return false;
  for (const StoredValue& v : node->values) {
    if (FoldEqual(v.name, Utf8ToUtf16(name))) {
      // The key text in the result is the path as the caller spelled it, not the stored spelling.
      if (value != nullptr) *value = ToValue(path, v);
      return true;
    }
  }
  return false;
}

// The root nodes stay and are just emptied, so handles to them remain valid, while handles to
// lower keys give ERROR_KEY_DELETED. The backing file is not written here and keeps its contents
// until the next change is saved.
void Clear() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  for (NodePtr& root : r.roots) {
    MarkDeleted(*root);
    root->deleted = false;
    root->children.clear();
    root->values.clear();
  }
}

std::string SaveToText() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  std::string out = "# registry: key, or key\\tname\\ttype\\tdata\n";
  ForEachKey(r, [&](const std::string& path, const Node& node, bool isRoot) {
    const std::string key = Escape(path);
    // A key gets a line of its own, so one without values is kept as well. The roots exist in
    // every registry and need none.
    if (!isRoot) out += key + '\n';
    for (const StoredValue& v : node.values) {
      std::string typeName;
      const std::string data = FormatValue(v, &typeName);
      // Name and data are escaped or in hex, so the tabs and the line end written here are the
      // only ones in the line.
      out += key + '\t' + Escape(Utf16ToUtf8(v.name)) + '\t' + typeName + '\t' + data + '\n';
    }
  });
  return out;
}

namespace {

// Builds the trees of the text form into roots; false on a malformed line.
bool ParseText(const std::string& text, std::array<NodePtr, kRootCount>& roots) {
  // Parsing fills fresh trees, so a malformed line leaves the live registry untouched.
  for (NodePtr& root : roots) root = std::make_shared<Node>();
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Accepts files with CRLF line ends, which would otherwise leave a carriage return in the last
    // field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string_view> fields = SplitTabs(line);
    // One field is a key, four are a value; other counts are malformed.
    if (fields.size() != 1 && fields.size() != 4) return false;
    Node* node = MakePath(roots, fields[0]);
    if (node == nullptr) return false;
    if (fields.size() == 1) continue;
    std::string name;
    StoredValue value;
    if (!Unescape(fields[1], &name) || !ParseValue(fields[2], fields[3], &value.type, &value.data))
      return false;
    value.name = Utf8ToUtf16(name);
    // When a value is listed twice, the later line wins.
    if (StoredValue* existing = node->FindValue(value.name)) {
      *existing = std::move(value);
    } else {
      node->values.push_back(std::move(value));
    }
  }
  return true;
}

// Replaces the registry's trees with roots (open handles then give ERROR_KEY_DELETED).
void InstallRoots(Registry& r, std::array<NodePtr, kRootCount>& roots) {
  std::lock_guard lock(r.lock);
  for (size_t i = 0; i < kRootCount; ++i) {
    MarkDeleted(*r.roots[i]);
    // The live root nodes are reused and only their contents are exchanged, so just the handles
    // below them become invalid.
    r.roots[i]->deleted = false;
    r.roots[i]->children.clear();
    r.roots[i]->values = std::move(roots[i]->values);
    for (auto& [name, child] : roots[i]->children) {
      // The parser pointed these children at its temporary roots, which are soon destroyed. Deeper
      // keys already point at nodes that move along with them.
      child->parent = r.roots[i].get();
      r.roots[i]->children.emplace(name, child);
    }
  }
}

}  // namespace

bool LoadFromText(const std::string& text) {
  std::array<NodePtr, kRootCount> roots;
  // Parsed without the lock; InstallRoots takes it only for the exchange.
  if (!ParseText(text, roots)) return false;
  InstallRoots(TheRegistry(), roots);
  return true;
}

// Writes beside the target and renames, so that a failed write leaves the old file whole.
bool SaveToFile(const std::string& fileName) {
  // The text is a snapshot taken under the registry lock, which is free again during the slow file
  // work.
  const std::string text = SaveToText();
  const std::string temporary = fileName + ".tmp";
  std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
  file << text;
  // Closed before the check, because buffered data may first fail to reach the disk here.
  file.close();
  if (file.fail() || std::rename(temporary.c_str(), fileName.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

bool LoadFromFile(const std::string& fileName) {
  std::ifstream file(fileName, std::ios::binary);
  if (!file) return false;
  std::ostringstream text;
  text << file.rdbuf();
  // Catches a read error part way through, so a truncated text is not loaded as if it were whole.
  if (file.bad()) return false;
  return LoadFromText(text.str());
}

}  // namespace vexa::registry

namespace {

void AttachBackingFile(Registry& r) {
  const char* name = std::getenv("VEXA_REGISTRY");
  // Without a file name backingFile stays empty and the registry lives in memory only.
  if (name == nullptr || name[0] == '\0') return;
  r.backingFile = name;
  // A registry that does not exist yet starts empty; anything else that cannot be read must
  // not be written over.
  struct stat info {};
  if (stat(name, &info) != 0) {
    // Only a missing file counts as a fresh start; a denied directory, for instance, blocks
    // changes.
    r.backingUnreadable = errno != ENOENT;
    return;
  }
  std::ifstream file(r.backingFile, std::ios::binary);
  // A directory or device is refused even if it opens, since Persist would try to replace it by
  // renaming.
  if (!S_ISREG(info.st_mode) || !file) {
    r.backingUnreadable = true;
    return;
  }
  std::ostringstream text;
  text << file.rdbuf();
  std::array<NodePtr, kRootCount> roots;
  if (file.bad() || !vexa::registry::ParseText(text.str(), roots)) {
    r.backingUnreadable = true;
    return;
  }
  // Works on r directly; LoadFromText would call TheRegistry, which is still being initialised at
  // this point.
  vexa::registry::InstallRoots(r, roots);
}

LSTATUS Persist(Registry& r) {
  if (r.backingFile.empty()) return ERROR_SUCCESS;
  // Held across both snapshot and write, so a later save cannot be overwritten by an older one,
  // and two threads do not share the temporary file.
  std::lock_guard save(r.saveLock);
  return vexa::registry::SaveToFile(r.backingFile) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

}  // namespace
