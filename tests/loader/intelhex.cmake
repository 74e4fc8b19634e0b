# Intel HEX reader.
tervak_test(intelhex_test intelhex_test.cpp LIBS tervak_intelhex tervak_testsupport)
# The check before the first frame, without a port.
tervak_test(preflight_test preflight_test.cpp LIBS tervak_preflight tervak_testsupport)
