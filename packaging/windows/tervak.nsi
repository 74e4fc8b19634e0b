; The Windows installer of Tervak. By default for the current user: the
; programs under %LOCALAPPDATA%\Programs\Tervak, a Start-menu shortcut, the
; release makers' keys in %APPDATA%\Tervak\keys (which count only while the
; site's policy is off), and an uninstaller that takes them away with the
; program's file-type keys. With /ALLUSERS, run by an administrator, for
; every user of the PC: the programs under %ProgramFiles%\Tervak, the keys
; in %ProgramData%\Tervak\keys, made writable by Administrators and SYSTEM
; alone, and the site's settings in HKLM\Software\Velmora\Download (a page,
; or /REQUIRERELEASE=0|1 /MACHINEREQUIRED=0|1 /MACHINETYPE=TYPE when silent).
; makensis gets VERSION, OUTFILE, TERVAK_EXE, ICON, KEYS_NSH
; (release_keys.cmake: the release makers' public keys) and, when built,
; TERVAK_CLI_EXE.
; A 64-bit installer for the 64-bit programs (it runs where they run).
Target amd64-unicode
SetCompressor /SOLID lzma

!define PRODUCT "Tervak"
!define PUBLISHER "Velmora"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tervak"
!define SITE_KEY "Software\Velmora\Download"
; Administrators, SYSTEM and Users by their well-known SIDs, which every
; language of Windows knows.
!define SID_ADMINISTRATORS "*S-1-5-32-544"
!define SID_SYSTEM "*S-1-5-18"
!define SID_USERS "*S-1-5-32-545"

!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "nsDialogs.nsh"

Var AllUsers         ; 1: for every user of the PC
Var KeyFolder        ; where the release keys go
Var KeyParent        ; its Tervak folder
Var RequireRelease   ; the site's settings an all-users install writes
Var MachineRequired
Var MachineType
Var RequireBox
Var MachineBox
Var TypeField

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
Page custom SitePage SitePageLeave
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; 1 when the command line holds OPTION ("/ALLUSERS"), else 0.
!macro HasOption OPTION RESULT
  ${GetParameters} $R9
  ClearErrors
  ${GetOptions} $R9 "${OPTION}" $R8
  ${If} ${Errors}
    StrCpy ${RESULT} 0
  ${Else}
    StrCpy ${RESULT} 1
  ${EndIf}
!macroend

; An option's value ("/MACHINETYPE=M7" -> "M7") into RESULT, left as it is without it.
!macro OptionValue OPTION RESULT
  ${GetParameters} $R9
  ClearErrors
  ${GetOptions} $R9 "${OPTION}" $R8
  ${IfNot} ${Errors}
    StrCpy ${RESULT} $R8
  ${EndIf}
!macroend

Function .onInit
  !insertmacro HasOption "/ALLUSERS" $AllUsers
  ${If} $AllUsers == 1
    UserInfo::GetAccountType
    Pop $R0
    ${If} $R0 != "Admin"
      MessageBox MB_ICONSTOP "The installation for all users (/ALLUSERS) needs an administrator: run it as one." /SD IDOK
      SetErrorLevel 740
      Quit
    ${EndIf}
    ; /D= wins; else the programs go where every user finds them.
    ${If} $INSTDIR == "$LOCALAPPDATA\Programs\${PRODUCT}"
      StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
    ${EndIf}
    SetShellVarContext all
    SetRegView 64
    ; What the site has set so far, then the command line's.
    ReadRegDWORD $RequireRelease HKLM "${SITE_KEY}" "RequireRelease"
    ReadRegDWORD $MachineRequired HKLM "${SITE_KEY}" "MachineRequired"
    ReadRegStr $MachineType HKLM "${SITE_KEY}" "MachineType"
    !insertmacro OptionValue "/REQUIRERELEASE=" $RequireRelease
    !insertmacro OptionValue "/MACHINEREQUIRED=" $MachineRequired
    !insertmacro OptionValue "/MACHINETYPE=" $MachineType
  ${Else}
    SetShellVarContext current
  ${EndIf}
  ; $APPDATA is %ProgramData% for all users, %APPDATA% for one.
  StrCpy $KeyParent "$APPDATA\${PRODUCT}"
  StrCpy $KeyFolder "$KeyParent\keys"
FunctionEnd

; The site's settings, for an all-users installation only.
Function SitePage
  ${If} $AllUsers != 1
    Abort
  ${EndIf}
  nsDialogs::Create 1018
  Pop $R0
  ${NSD_CreateLabel} 0 0 100% 36u "Site settings for every user of this PC (HKLM\${SITE_KEY}). A user cannot turn them off."
  Pop $R0
  ${NSD_CreateCheckbox} 0 40u 100% 12u "Download only whole releases signed by a trusted key (RequireRelease)"
  Pop $RequireBox
  ${If} $RequireRelease == 1
    ${NSD_Check} $RequireBox
  ${EndIf}
  ${NSD_CreateCheckbox} 0 56u 100% 12u "A run needs the machine's serial number (MachineRequired)"
  Pop $MachineBox
  ${If} $MachineRequired == 1
    ${NSD_Check} $MachineBox
  ${EndIf}
  ${NSD_CreateLabel} 0 74u 40% 12u "Machine type (MachineType):"
  Pop $R0
  ${NSD_CreateText} 40% 72u 30% 12u "$MachineType"
  Pop $TypeField
  nsDialogs::Show
FunctionEnd

Function SitePageLeave
  ${NSD_GetState} $RequireBox $RequireRelease
  ${NSD_GetState} $MachineBox $MachineRequired
  ${NSD_GetText} $TypeField $MachineType
FunctionEnd

; The key folder of the site, and its Tervak folder, owned by Administrators
; and writable by Administrators and SYSTEM alone, nothing inherited from
; %ProgramData% (where any user may make folders). A folder that a user made
; before is taken over; files in it keep their owner, so the program does
; not trust them as keys.
Function ProtectKeyFolder
  CreateDirectory "$KeyFolder"
  ${ForEach} $R1 0 1 + 1
    ${If} $R1 == 0
      StrCpy $R2 "$KeyParent"
    ${Else}
      StrCpy $R2 "$KeyFolder"
    ${EndIf}
    nsExec::ExecToLog 'icacls "$R2" /setowner ${SID_ADMINISTRATORS}'
    Pop $R0
    ${If} $R0 == 0
      nsExec::ExecToLog 'icacls "$R2" /inheritance:r /grant:r ${SID_ADMINISTRATORS}:(OI)(CI)F ${SID_SYSTEM}:(OI)(CI)F ${SID_USERS}:(OI)(CI)RX'
      Pop $R0
    ${EndIf}
    ${If} $R0 != 0
      MessageBox MB_ICONSTOP "$R2 could not be protected (icacls: $R0): the site's keys would not be safe there. Nothing more is installed." /SD IDOK
      SetErrorLevel 2
      Abort
    ${EndIf}
  ${Next}
FunctionEnd

Function WriteSiteSettings
  ${If} $RequireRelease != ""
    IntOp $R0 $RequireRelease + 0
    WriteRegDWORD HKLM "${SITE_KEY}" "RequireRelease" $R0
  ${EndIf}
  ${If} $MachineRequired != ""
    IntOp $R0 $MachineRequired + 0
    WriteRegDWORD HKLM "${SITE_KEY}" "MachineRequired" $R0
  ${EndIf}
  ${If} $MachineType != ""
    WriteRegStr HKLM "${SITE_KEY}" "MachineType" $MachineType
  ${Else}
    DeleteRegValue HKLM "${SITE_KEY}" "MachineType"
  ${EndIf}
FunctionEnd

Section "Tervak"
  SetOutPath "$INSTDIR"
  File "/oname=tervak.exe" "${TERVAK_EXE}"
!ifdef TERVAK_CLI_EXE
  File "/oname=tervak-cli.exe" "${TERVAK_CLI_EXE}"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\tervak.exe" "" "$INSTDIR\tervak.exe" 0

  ; SHCTX: HKLM for all users, HKCU for one.
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tervak.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${If} $AllUsers == 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "AllUsers" 1
    Call ProtectKeyFolder
    Call WriteSiteSettings
  ${EndIf}
  !insertmacro TERVAK_INSTALL_KEYS
SectionEnd

; The uninstaller knows its installation by where its uninstall entry is.
Function un.onInit
  SetRegView 64
  ReadRegDWORD $AllUsers HKLM "${UNINSTALL_KEY}" "AllUsers"
  ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $AllUsers == 1
  ${AndIf} $R0 == $INSTDIR
    SetShellVarContext all
  ${Else}
    StrCpy $AllUsers 0
    SetShellVarContext current
  ${EndIf}
  StrCpy $KeyParent "$APPDATA\${PRODUCT}"
  StrCpy $KeyFolder "$KeyParent\keys"
FunctionEnd

Section "Uninstall"
  Delete "$INSTDIR\tervak.exe"
  Delete "$INSTDIR\tervak-cli.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  ; The keys tervak.exe writes at every start, the current user's. The
  ; operator's settings and the site's (Software\Velmora\Download) stay
  ; for a later installation.
  DeleteRegKey HKCU "Software\Classes\Tervak.Application"
  DeleteRegKey HKCU "Software\Classes\Tervak.Document.1"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  !insertmacro TERVAK_REMOVE_KEYS
SectionEnd
