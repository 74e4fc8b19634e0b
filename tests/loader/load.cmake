# Download sequencer: complete runs and early endings through a real channel
# to the simulated machine, the allocation check, and the test HEX files.
tervak_test(load_run_test load_run_test.cpp LIBS tervak_core tervak_sim tervak_testsupport)
tervak_test(load_fail_test load_fail_test.cpp LIBS tervak_core tervak_sim tervak_testsupport)
tervak_test(load_alloc_test load_alloc_test.cpp LIBS tervak_core tervak_sim tervak_testsupport)
tervak_test(load_testfiles_test load_testfiles_test.cpp LIBS tervak_testsupport)
tervak_test(preflight_download_test preflight_download_test.cpp
  LIBS tervak_core tervak_sim tervak_testsupport)
