# Writes the NSIS include that installs the release makers' public keys in
# the installer's key folder ($KeyFolder: %ProgramData%\Tervak\keys for all
# users, %APPDATA%\Tervak\keys for one) and removes them again.
#   cmake -DKEYS="a.pem;b.pem" -DOUT=release-keys.nsh -P release_keys.cmake
# Each key keeps its file name, which is the name it signs with.
set(install "")
set(remove "")
foreach(key IN LISTS KEYS)
  if(NOT EXISTS "${key}" OR NOT key MATCHES "\\.[pP][eE][mM]$")
    message(FATAL_ERROR "release key ${key}: not an existing .pem file")
  endif()
  get_filename_component(name "${key}" NAME)
  string(APPEND install "  File \"/oname=${name}\" \"${key}\"\n")
  string(APPEND remove "  Delete \"$KeyFolder\\${name}\"\n")
endforeach()
if(install)
  # SetOutPath last in the section: the shortcuts take $OUTDIR before it.
  set(install "  SetOutPath \"$KeyFolder\"\n${install}")
  # Only folders left empty go: the user's own keys stay.
  string(APPEND remove "  RMDir \"$KeyFolder\"\n  RMDir \"$KeyParent\"\n")
endif()
file(WRITE "${OUT}.new" "!macro TERVAK_INSTALL_KEYS\n${install}!macroend\n!macro TERVAK_REMOVE_KEYS\n${remove}!macroend\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
