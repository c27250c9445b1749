; The Windows installer of the Vexa Matroska Splitter, built with NSIS by scripts/package.sh:
;   makensis -DVERSION=x.y.z -DDLL64=path -DDLL86=path -DOUTFILE=path installer.nsi
;
; It puts the x64 DLL into <Program Files>\Vexa Matroska Splitter\x64 and the x86 DLL into ...\x86
; (on 32-bit Windows only the x86 one), registers each with the regsvr32 of its own architecture
; (System32's for x64, SysWOW64's for x86), installs the .mkv/.webm file types unless the "File
; types" component is cleared (or /NOFILETYPES is given), and writes an uninstaller listed in
; Add/Remove Programs. /S installs silently, as does "uninstall.exe /S" for removal.
; The exit code is 0 on success, 2 when a DLL could not be registered or unregistered.

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include LogicLib.nsh
!include x64.nsh
!include FileFunc.nsh
!include Sections.nsh

!define PRODUCT "Vexa Matroska Splitter"
!define PUBLISHER "The Vexa Matroska Splitter authors"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VexaMatroskaSplitter"
!define DLL "vexa_splitter.dll"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
; $PROGRAMFILES64 is the 64-bit Program Files on 64-bit Windows and the only one elsewhere.
InstallDir "$PROGRAMFILES64\${PRODUCT}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) 2026-2027 ${PUBLISHER}"

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Runs regsvr32 silently with the arguments in $1 on the DLL in $2, the 64-bit regsvr32 when $0
; is "x64" (the installer is a 32-bit program: file system redirection is switched off for it),
; else the 32-bit one ($SYSDIR of a 32-bit program is SysWOW64 on 64-bit Windows). A failure is
; reported (silently in silent mode) and sets exit code 2; the caller goes on.
!macro REGSVR32_FUNCTION PREFIX
Function ${PREFIX}Regsvr32
  ${If} $0 == "x64"
    ${DisableX64FSRedirection}
    ExecWait '"$WINDIR\System32\regsvr32.exe" /s $1 "$2"' $3
    ${EnableX64FSRedirection}
  ${Else}
    ExecWait '"$SYSDIR\regsvr32.exe" /s $1 "$2"' $3
  ${EndIf}
  ${If} $3 != 0
    DetailPrint "regsvr32 $1 $2 failed ($3)"
    MessageBox MB_OK|MB_ICONEXCLAMATION "regsvr32 $1 failed for$\r$\n$2$\r$\n(exit code $3)" /SD IDOK
    SetErrorLevel 2
  ${Else}
    DetailPrint "regsvr32 $1 $2: done"
  ${EndIf}
FunctionEnd
!macroend
!insertmacro REGSVR32_FUNCTION ""
!insertmacro REGSVR32_FUNCTION "un."

!macro REGSVR32 ARCH ARGUMENTS DLLPATH
  StrCpy $0 "${ARCH}"
  StrCpy $1 "${ARGUMENTS}"
  StrCpy $2 "${DLLPATH}"
  Call Regsvr32
!macroend
!macro UN_REGSVR32 ARCH ARGUMENTS DLLPATH
  StrCpy $0 "${ARCH}"
  StrCpy $1 "${ARGUMENTS}"
  StrCpy $2 "${DLLPATH}"
  Call un.Regsvr32
!macroend

Section "Splitter (required)" SecSplitter
  SectionIn RO
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} ${RunningX64}
    SetOutPath "$INSTDIR\x64"
    File "/oname=${DLL}" "${DLL64}"
    !insertmacro REGSVR32 x64 "" "$INSTDIR\x64\${DLL}"
  ${EndIf}
  SetOutPath "$INSTDIR\x86"
  File "/oname=${DLL}" "${DLL86}"
  !insertmacro REGSVR32 x86 "" "$INSTDIR\x86\${DLL}"

  ; Add/Remove Programs, in the system's own view of the registry.
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
  SetRegView default
SectionEnd

; DllInstall: ".mkv", ".webm" and files starting with the EBML signature go to the splitter. An
; entry another splitter had there is kept by the DLL and given back on removal.
Section "File types .mkv and .webm" SecFileTypes
  ${If} ${RunningX64}
    !insertmacro REGSVR32 x64 "/n /i" "$INSTDIR\x64\${DLL}"
  ${EndIf}
  !insertmacro REGSVR32 x86 "/n /i" "$INSTDIR\x86\${DLL}"
SectionEnd

Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/NOFILETYPES" $R1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SecFileTypes}
  ${EndIf}
FunctionEnd

; regsvr32 /u /i: the file types first (giving back what another splitter had), then the class
; and the filter. Then every file and the Add/Remove Programs entry.
Section "Uninstall"
  ${If} ${RunningX64}
    ${If} ${FileExists} "$INSTDIR\x64\${DLL}"
      !insertmacro UN_REGSVR32 x64 "/u /i" "$INSTDIR\x64\${DLL}"
    ${EndIf}
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\x86\${DLL}"
    !insertmacro UN_REGSVR32 x86 "/u /i" "$INSTDIR\x86\${DLL}"
  ${EndIf}
  ; A DLL still loaded by a player goes at the next restart.
  Delete /REBOOTOK "$INSTDIR\x64\${DLL}"
  Delete /REBOOTOK "$INSTDIR\x86\${DLL}"
  RMDir /REBOOTOK "$INSTDIR\x64"
  RMDir /REBOOTOK "$INSTDIR\x86"
  Delete "$INSTDIR\uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  SetRegView default
SectionEnd
