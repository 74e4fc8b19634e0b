; The Windows installer of Tervak, for the current user: the programs under
; %LOCALAPPDATA%\Programs\Tervak, a Start-menu shortcut, and an uninstaller
; that takes them away with the program's file-type keys. makensis gets
; VERSION, OUTFILE, TERVAK_EXE, ICON, KEYS_NSH (release_keys.cmake: the
; release makers' public keys, for %APPDATA%\Tervak\keys) and, when built,
; TERVAK_CLI_EXE.
; A 64-bit installer for the 64-bit programs (it runs where they run).
Target amd64-unicode
SetCompressor /SOLID lzma

!define PRODUCT "Tervak"
!define PUBLISHER "Velmora"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tervak"
!include "${KEYS_NSH}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel user
ShowInstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright 2026 Velmora"
VIAddVersionKey "ProductVersion" "${VERSION}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Tervak"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "/oname=tervak.exe" "${TERVAK_EXE}"
!ifdef TERVAK_CLI_EXE
  File "/oname=tervak-cli.exe" "${TERVAK_CLI_EXE}"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\tervak.exe" "" "$INSTDIR\tervak.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tervak.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  !insertmacro TERVAK_INSTALL_KEYS
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\tervak.exe"
  Delete "$INSTDIR\tervak-cli.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  ; The keys tervak.exe writes at every start. The operator's settings
  ; (Software\Velmora\Download) stay for a later installation.
  DeleteRegKey HKCU "Software\Classes\Tervak.Application"
  DeleteRegKey HKCU "Software\Classes\Tervak.Document.1"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  !insertmacro TERVAK_REMOVE_KEYS
SectionEnd
