# Intel HEX reader.
tervak_test(intelhex_test intelhex_test.cpp LIBS tervak_intelhex tervak_testsupport)
