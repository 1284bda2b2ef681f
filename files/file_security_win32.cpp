#include <windows.h>
#include <sddl.h>

#include "files/file_security_win32.h"

namespace {

const SECURITY_INFORMATION kSecurityParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// A file's owner, group and access list, as text for comparing.
std::wstring SecurityText(PSECURITY_DESCRIPTOR sd) {
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, kSecurityParts, &text, nullptr)) {
    return std::wstring();
  }
  std::wstring out = text;
  LocalFree(text);
  return out;
}

}  // namespace

bool SecurityOfPath(const std::wstring& path, std::vector<char>* sd) {
  DWORD need = 0;
  GetFileSecurityW(path.c_str(), kSecurityParts, nullptr, 0, &need);
  if (need == 0) return false;
  sd->assign(need, '\0');
  return GetFileSecurityW(path.c_str(), kSecurityParts, sd->data(), need, &need) != 0;
}

bool SecurityOfHandle(HANDLE h, std::vector<char>* sd) {
  DWORD need = 0;
  GetKernelObjectSecurity(h, kSecurityParts, nullptr, 0, &need);
  if (need == 0) return false;
  sd->assign(need, '\0');
  return GetKernelObjectSecurity(h, kSecurityParts, sd->data(), need, &need) != 0;
}

namespace {

// Wine (whose ntdll names its version) keeps no security of its own: a file's
// owner and access list are a view of its Unix owner and mode, and a list
// given back is mapped to a mode that is wider than the one it was read
// from: an entry for our own user gives the Unix group the user's rights,
// and reading comes with executing (0600 would become 0770).
bool UnderWine() {
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

// Under Wine: the security that gives a new file the mode whose view is
// wanted. The user's rights go to an owner outside our token, which Wine maps
// to the user's bits alone (the Unix owner stays ours, and the new file's
// view names it again); Everyone's to the group and the others. Execute is
// left out: the view cannot tell it from read, and a workbook is no program.
// False for a list that is not such a view.
bool WineModeSecurity(PSECURITY_DESCRIPTOR wanted, std::vector<char>* out) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE, present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorOwner(wanted, &owner, &defaulted) || owner == nullptr ||
      !GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted) || !present || dacl == nullptr) {
    return false;
  }
  SID_IDENTIFIER_AUTHORITY world_authority = SECURITY_WORLD_SID_AUTHORITY;
  SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
  PSID world = nullptr, system = nullptr;
  AllocateAndInitializeSid(&world_authority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &world);
  AllocateAndInitializeSid(&nt_authority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
  auto rights = [](ACCESS_MASK mask) -> DWORD {
    return ((mask & FILE_READ_DATA) ? FILE_GENERIC_READ : 0) | ((mask & FILE_WRITE_DATA) ? FILE_GENERIC_WRITE : 0);
  };
  DWORD user_rights = 0, world_rights = 0;
  bool view = world != nullptr && system != nullptr;
  for (DWORD i = 0; view && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      view = false;
      break;
    }
    ACCESS_ALLOWED_ACE* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = &allowed->SidStart;
    if (EqualSid(sid, owner)) {
      user_rights = rights(allowed->Mask);
    } else if (EqualSid(sid, world)) {
      world_rights = rights(allowed->Mask);
    } else if (!EqualSid(sid, system)) {  // Wine gives the system every file
      view = false;
    }
  }
  if (world != nullptr) FreeSid(world);
  if (system != nullptr) FreeSid(system);
  if (!view) return false;
  std::wstring sddl = L"O:SYD:";
  if (user_rights != 0) sddl += L"(A;;" + std::to_wstring(user_rights) + L";;;SY)";
  if (world_rights != 0) sddl += L"(A;;" + std::to_wstring(world_rights) + L";;;WD)";
  PSECURITY_DESCRIPTOR made = nullptr;
  ULONG size = 0;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &made, &size)) return false;
  out->assign(static_cast<char*>(made), static_cast<char*>(made) + size);
  LocalFree(made);
  return true;
}

}  // namespace

bool KeepSecurity(HANDLE h, const std::vector<char>& wanted, std::string* why) {
  PSECURITY_DESCRIPTOR want = const_cast<char*>(wanted.data());
  std::vector<char> now;
  if (!SecurityOfHandle(h, &now)) {
    *why = "its security cannot be read (system error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  const std::wstring want_text = SecurityText(want);
  if (SecurityText(now.data()) == want_text) return true;
  std::vector<char> wine_mode;
  if (UnderWine() && WineModeSecurity(want, &wine_mode)) {
    SetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, wine_mode.data());
  } else if (!SetKernelObjectSecurity(h, kSecurityParts, want)) {
    const DWORD error = GetLastError();
    // An owner that is not ours to give (another user's file): the rest may be.
    if (!SetKernelObjectSecurity(h, GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, want)) {
      *why = "its security cannot be kept (system error " + std::to_string(error) + ")";
      return false;
    }
  }
  if (!SecurityOfHandle(h, &now) || SecurityText(now.data()) != want_text) {
    *why = "its owner or permissions cannot be kept";
    return false;
  }
  return true;
}

