// The library's process-wide state back at its load values, concern by concern. Free of the
// test framework, so that the fuzz targets reset between inputs exactly as the suites do
// between tests.
#ifndef DOV_TESTS_CORE_STATE_H
#define DOV_TESTS_CORE_STATE_H

namespace dov_test {

// The pad connection, discovery and model table, closing the handles the library still holds.
void ResetCoreState();
// Authentication and encrypted reports: credentials, keys, the batch and the SM2 curve.
void ResetEncryptionState();
// The monitor tables of the EDID lookup.
void ResetEdidState();

}  // namespace dov_test

#endif
