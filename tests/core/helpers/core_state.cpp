#include "helpers/core_state.h"

#include <algorithm>
#include <cstring>

#include "authentication.h"
#include "discovery.h"
#include "edid_lookup.h"
#include "encrypted_reports.h"
#include "model_table.h"
#include "pad_connection.h"
#include "sm2.h"

namespace dov_test {

namespace {

// The table as built: taken before any test can patch a row (the table is constant-initialised,
// so it is complete before this copy is made).
struct TableSnapshot {
    ModelInfo rows[MODEL_TABLE_SLOTS];
    TableSnapshot() { std::copy(g_modelTable, g_modelTable + MODEL_TABLE_SLOTS, rows); }
};
const TableSnapshot kBuiltTable;

void CloseIfOpen(HANDLE handle)
{
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

}  // namespace

void ResetCoreState()
{
    CloseIfOpen(g_readHandle.exchange(INVALID_HANDLE_VALUE));
    std::memset(&g_readOverlapped, 0, sizeof g_readOverlapped);
    g_readerIdle = 0;
    std::memset(g_reportBuffer, 0, sizeof g_reportBuffer);
    g_batchIndex = 0;
    g_encryptionType = 1;
    g_logEnabled = 0;
    std::memset(g_sdkLibVersion, 0, sizeof g_sdkLibVersion);
    std::memset(g_versionLine, 0, sizeof g_versionLine);
    // g_readEvent lives as long as the module; it stays.

    std::copy(kBuiltTable.rows, kBuiltTable.rows + MODEL_TABLE_SLOTS, g_modelTable);
    g_modelIndex = 0;
    g_inputReportLength = 10;
    g_devicePath.clear();
    CloseIfOpen(g_probeHandle);
    g_probeHandle = INVALID_HANDLE_VALUE;
    g_statusRead = 0;
    CloseIfOpen(g_ctrlHandle);
    g_ctrlHandle = nullptr;
    g_ctrlProbeHandle = nullptr;
    g_featureReportLength = 0;
}

void ResetEncryptionState()
{
    std::memset(g_hostCredentials, 0, sizeof g_hostCredentials);
    std::memset(g_unwrapBlock, 0, sizeof g_unwrapBlock);
    std::memset(g_sm2E, 0, sizeof g_sm2E);
    std::memset(g_sm2Signature, 0, sizeof g_sm2Signature);
    std::memset(g_certificateRecord, 0, sizeof g_certificateRecord);
    std::memset(g_certificateCipher, 0, sizeof g_certificateCipher);
    std::memset(g_keyMessage, 0, sizeof g_keyMessage);
    std::memset(g_penDataKeys, 0, sizeof g_penDataKeys);
    std::memset(g_aesKey, 0, sizeof g_aesKey);
    std::memset(g_aesIv, 0, sizeof g_aesIv);
    std::memset(g_sm4Key, 0, sizeof g_sm4Key);
    std::memset(g_sm4Iv, 0, sizeof g_sm4Iv);
    std::memset(g_decryptedReport, 0, sizeof g_decryptedReport);
    std::memset(g_aesIvWork, 0, sizeof g_aesIvWork);
    g_batchCount = 0;
    SM2_Free();
}

void ResetEdidState()
{
    std::memset(g_monitorNames, 0, sizeof g_monitorNames);
    std::memset(g_monitorSerials, 0, sizeof g_monitorSerials);
    std::memset(g_monitorSerialResult, 0, sizeof g_monitorSerialResult);
    g_monitorCount = 0;
}

}  // namespace dov_test
