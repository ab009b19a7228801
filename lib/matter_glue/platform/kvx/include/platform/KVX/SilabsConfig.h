// The typed configuration store of the Matter platform layer: the stack's configuration keys on NVM3
// objects of the default instance. Booleans and 16-, 32- and 64-bit integers in little-endian order,
// strings without their NUL (the empty string as one NUL byte), binary blobs as given, and NVM3
// counters; NVM3 statuses mapped onto ChipError.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <lib/core/CHIPError.h>

namespace chip {
namespace DeviceLayer {
namespace Internal {

// A configuration key: the NVM3 key domain 0x87 in bits 12 to 19, the base in bits 8 to 11, the id below.
inline constexpr uint32_t kMatterNvm3KeyDomain = 0x87;
// Builds a key at compile time. Base 0x3 and id 0x21 give 0x87000 | 0x300 | 0x21 = 0x87321. The
// base must stay at or below 0xF, since a larger one would run into the domain bits. The cast
// widens the base before the shift.
constexpr uint32_t SilabsConfigKey(uint8_t keyBaseOffset, uint8_t id) {
    return kMatterNvm3KeyDomain << 12 | static_cast<uint32_t>(keyBaseOffset) << 8 | id;
}

// All members are static, so there is no object to create and no state in RAM declared here. The
// class is also the template argument of GenericConfigurationManagerImpl, which reaches the keys
// and the Key type by name, so renaming one can break the generic code. The numbers identify
// objects already stored on devices: a changed id would leave the old value unread, and a reused
// id would read another value's bytes.
class SilabsConfig {
  public:
    using Key = uint32_t;

    // Each base opens a block of 256 ids, so factory keys lie from 0x87200 and configuration keys
    // from 0x87300. Keeping the groups in separate blocks lets one be erased or checked by range
    // without touching the others.
    static constexpr uint8_t kMatterFactory_KeyBase = 0x2;
    static constexpr uint8_t kMatterConfig_KeyBase = 0x3;
    static constexpr uint8_t kMatterCounter_KeyBase = 0x4;
    static constexpr uint8_t kMatterKvs_KeyBase = 0x5;
    // Follows directly on the base 0x5, so the key-value store's range runs without a gap from
    // 0x87500 to 0x876FF.
    static constexpr uint8_t kMatterKvs_ExtendedRange = 0x6;

    // Factory data.
    static constexpr Key kConfigKey_SerialNum = SilabsConfigKey(kMatterFactory_KeyBase, 0x00);
    static constexpr Key kConfigKey_MfrDeviceId = SilabsConfigKey(kMatterFactory_KeyBase, 0x01);
    static constexpr Key kConfigKey_MfrDeviceCert = SilabsConfigKey(kMatterFactory_KeyBase, 0x02);
    static constexpr Key kConfigKey_MfrDevicePrivateKey = SilabsConfigKey(kMatterFactory_KeyBase, 0x03);
    static constexpr Key kConfigKey_ManufacturingDate = SilabsConfigKey(kMatterFactory_KeyBase, 0x04);
    static constexpr Key kConfigKey_SetupPayloadBitSet = SilabsConfigKey(kMatterFactory_KeyBase, 0x05);
    static constexpr Key kConfigKey_MfrDeviceICACerts = SilabsConfigKey(kMatterFactory_KeyBase, 0x06);
    static constexpr Key kConfigKey_SetupDiscriminator = SilabsConfigKey(kMatterFactory_KeyBase, 0x07);
    static constexpr Key kConfigKey_Spake2pIterationCount = SilabsConfigKey(kMatterFactory_KeyBase, 0x08);
    static constexpr Key kConfigKey_Spake2pSalt = SilabsConfigKey(kMatterFactory_KeyBase, 0x09);
    static constexpr Key kConfigKey_Spake2pVerifier = SilabsConfigKey(kMatterFactory_KeyBase, 0x0A);
    static constexpr Key kConfigKey_ProductId = SilabsConfigKey(kMatterFactory_KeyBase, 0x0B);
    static constexpr Key kConfigKey_VendorId = SilabsConfigKey(kMatterFactory_KeyBase, 0x0C);
    static constexpr Key kConfigKey_VendorName = SilabsConfigKey(kMatterFactory_KeyBase, 0x0D);
    static constexpr Key kConfigKey_ProductName = SilabsConfigKey(kMatterFactory_KeyBase, 0x0E);
    static constexpr Key kConfigKey_HardwareVersionString = SilabsConfigKey(kMatterFactory_KeyBase, 0x0F);
    // The ids are not contiguous: 0x10 is not assigned, so a loop over this block must expect keys
    // without a name.
    static constexpr Key kConfigKey_ProductURL = SilabsConfigKey(kMatterFactory_KeyBase, 0x11);
    static constexpr Key kConfigKey_PartNumber = SilabsConfigKey(kMatterFactory_KeyBase, 0x12);
    static constexpr Key kConfigKey_CACerts = SilabsConfigKey(kMatterFactory_KeyBase, 0x13);
    static constexpr Key kConfigKey_DeviceCerts = SilabsConfigKey(kMatterFactory_KeyBase, 0x14);
    static constexpr Key kConfigKey_hostname = SilabsConfigKey(kMatterFactory_KeyBase, 0x15);
    static constexpr Key kConfigKey_clientid = SilabsConfigKey(kMatterFactory_KeyBase, 0x16);
    static constexpr Key kConfigKey_Test_Event_Trigger_Key = SilabsConfigKey(kMatterFactory_KeyBase, 0x17);
    // The numeric version; kConfigKey_HardwareVersionString holds the text under an id of its own.
    static constexpr Key kConfigKey_HardwareVersion = SilabsConfigKey(kMatterFactory_KeyBase, 0x18);
    static constexpr Key kConfigKey_SoftwareVersionString = SilabsConfigKey(kMatterFactory_KeyBase, 0x19);
    static constexpr Key kConfigKey_PersistentUniqueId = SilabsConfigKey(kMatterFactory_KeyBase, 0x1F);
    static constexpr Key kConfigKey_Creds_KeyId = SilabsConfigKey(kMatterFactory_KeyBase, 0x20);
    // The credentials are described by one base address and, for each of DAC, PAI and CD, an
    // offset and a size. The entries of such a set belong together, so an update has to keep them
    // consistent.
    static constexpr Key kConfigKey_Creds_Base_Addr = SilabsConfigKey(kMatterFactory_KeyBase, 0x21);
    static constexpr Key kConfigKey_Creds_DAC_Offset = SilabsConfigKey(kMatterFactory_KeyBase, 0x22);
    static constexpr Key kConfigKey_Creds_DAC_Size = SilabsConfigKey(kMatterFactory_KeyBase, 0x23);
    static constexpr Key kConfigKey_Creds_PAI_Offset = SilabsConfigKey(kMatterFactory_KeyBase, 0x24);
    static constexpr Key kConfigKey_Creds_PAI_Size = SilabsConfigKey(kMatterFactory_KeyBase, 0x25);
    static constexpr Key kConfigKey_Creds_CD_Offset = SilabsConfigKey(kMatterFactory_KeyBase, 0x26);
    static constexpr Key kConfigKey_Creds_CD_Size = SilabsConfigKey(kMatterFactory_KeyBase, 0x27);
    static constexpr Key kConfigKey_Provision_Request = SilabsConfigKey(kMatterFactory_KeyBase, 0x28);
    static constexpr Key kConfigKey_Provision_Version = SilabsConfigKey(kMatterFactory_KeyBase, 0x29);

    // Configuration.
    static constexpr Key kConfigKey_ServiceConfig = SilabsConfigKey(kMatterConfig_KeyBase, 0x01);
    static constexpr Key kConfigKey_PairedAccountId = SilabsConfigKey(kMatterConfig_KeyBase, 0x02);
    static constexpr Key kConfigKey_ServiceId = SilabsConfigKey(kMatterConfig_KeyBase, 0x03);
    static constexpr Key kConfigKey_LastUsedEpochKeyId = SilabsConfigKey(kMatterConfig_KeyBase, 0x05);
    static constexpr Key kConfigKey_FailSafeArmed = SilabsConfigKey(kMatterConfig_KeyBase, 0x06);
    static constexpr Key kConfigKey_GroupKey = SilabsConfigKey(kMatterConfig_KeyBase, 0x07);
    static constexpr Key kConfigKey_RegulatoryLocation = SilabsConfigKey(kMatterConfig_KeyBase, 0x09);
    static constexpr Key kConfigKey_CountryCode = SilabsConfigKey(kMatterConfig_KeyBase, 0x0A);
    static constexpr Key kConfigKey_WiFiSSID = SilabsConfigKey(kMatterConfig_KeyBase, 0x0C);
    static constexpr Key kConfigKey_WiFiPSK = SilabsConfigKey(kMatterConfig_KeyBase, 0x0D);
    static constexpr Key kConfigKey_WiFiSEC = SilabsConfigKey(kMatterConfig_KeyBase, 0x0E);
    static constexpr Key kConfigKey_GroupKeyBase = SilabsConfigKey(kMatterConfig_KeyBase, 0x0F);
    static constexpr Key kConfigKey_LockUser = SilabsConfigKey(kMatterConfig_KeyBase, 0x10);
    static constexpr Key kConfigKey_Credential = SilabsConfigKey(kMatterConfig_KeyBase, 0x11);
    static constexpr Key kConfigKey_LockUserName = SilabsConfigKey(kMatterConfig_KeyBase, 0x12);
    static constexpr Key kConfigKey_CredentialData = SilabsConfigKey(kMatterConfig_KeyBase, 0x13);
    static constexpr Key kConfigKey_UserCredentials = SilabsConfigKey(kMatterConfig_KeyBase, 0x14);
    static constexpr Key kConfigKey_WeekDaySchedules = SilabsConfigKey(kMatterConfig_KeyBase, 0x15);
    static constexpr Key kConfigKey_YearDaySchedules = SilabsConfigKey(kMatterConfig_KeyBase, 0x16);
    static constexpr Key kConfigKey_HolidaySchedules = SilabsConfigKey(kMatterConfig_KeyBase, 0x17);
    static constexpr Key kConfigKey_UniqueId = SilabsConfigKey(kMatterConfig_KeyBase, 0x18);
    static constexpr Key kConfigKey_GroupKeyMax = SilabsConfigKey(kMatterConfig_KeyBase, 0x1E);
    static constexpr Key kConfigKey_OpKeyMap = SilabsConfigKey(kMatterConfig_KeyBase, 0x20);
    // The boot count and the operational hours are configuration, not factory data: they lie in
    // the 0x873xx block, which the factory reset declared in ConfigurationManagerImpl covers.
    static constexpr Key kConfigKey_BootCount = SilabsConfigKey(kMatterConfig_KeyBase, 0x21);
    static constexpr Key kConfigKey_TotalOperationalHours = SilabsConfigKey(kMatterConfig_KeyBase, 0x22);

    // Counters.
    static constexpr Key kConfigKey_LifeTimeCounter = SilabsConfigKey(kMatterCounter_KeyBase, 0x02);
    // Key 0x87403, the progress mark of MigrationManager. Its id must stay fixed, as another one
    // would make a migrated device look as if no group had been done.
    static constexpr Key kConfigKey_MigrationCounter = SilabsConfigKey(kMatterCounter_KeyBase, 0x03);

    // Key-value store.
    static constexpr Key kConfigKey_KvsStringKeyMap = SilabsConfigKey(kMatterKvs_KeyBase, 0x00);
    // Id 0x00 of this block holds the key map, so slots begin at 0x01. First to last, 0x87501 to
    // 0x875FF, makes 255 slots, which has to match KeyValueStoreManagerImpl::kMaxEntries.
    static constexpr Key kConfigKey_KvsFirstKeySlot = SilabsConfigKey(kMatterKvs_KeyBase, 0x01);
    static constexpr Key kConfigKey_KvsLastKeySlot = SilabsConfigKey(kMatterKvs_KeyBase, 0xFF);

    // The limits below are inclusive. The factory range ends at 0x87230, past the highest named id
    // 0x29, which leaves room for further keys.
    static constexpr Key kMinConfigKey_MatterFactory = SilabsConfigKey(kMatterFactory_KeyBase, 0x00);
    static constexpr Key kMaxConfigKey_MatterFactory = SilabsConfigKey(kMatterFactory_KeyBase, 0x30);
    static constexpr Key kMinConfigKey_MatterConfig = SilabsConfigKey(kMatterConfig_KeyBase, 0x00);
    // Equal to the last configuration key, kConfigKey_TotalOperationalHours (0x87322). A new key
    // with a higher id needs this limit raised with it, or it falls outside the range.
    static constexpr Key kMaxConfigKey_MatterConfig = SilabsConfigKey(kMatterConfig_KeyBase, 0x22);
    static constexpr Key kMinConfigKey_MatterCounter = SilabsConfigKey(kMatterCounter_KeyBase, 0x00);
    // Counter ids run to 0x1F, so the range has 32 keys, of which two are named above.
    static constexpr Key kMaxConfigKey_MatterCounter = SilabsConfigKey(kMatterCounter_KeyBase, 0x1F);
    static constexpr Key kMinConfigKey_MatterKvs = SilabsConfigKey(kMatterKvs_KeyBase, 0x00);
    // Ends in the extended block, at 0x876FF, and so reaches 256 keys beyond the last slot at
    // 0x875FF.
    static constexpr Key kMaxConfigKey_MatterKvs = SilabsConfigKey(kMatterKvs_ExtendedRange, 0xFF);

    static CHIP_ERROR Init();

    // The type of the variable passed selects the overload and with it the stored width. A value
    // should be read with the type it was written with: a 16-bit object has two bytes and a 32-bit
    // one four.
    static CHIP_ERROR ReadConfigValue(Key key, bool& val);
    static CHIP_ERROR ReadConfigValue(Key key, uint16_t& val);
    static CHIP_ERROR ReadConfigValue(Key key, uint32_t& val);
    static CHIP_ERROR ReadConfigValue(Key key, uint64_t& val);
    // Since the object holds no NUL, a caller that wants a C string needs a buffer one byte longer
    // than the text: 10 characters take 11 bytes. outLen reports the length separately.
    static CHIP_ERROR ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen);
    // The offset lets a read begin inside the object. In the key-value store's slot form of 0x00,
    // key, 0x00, value, the value of a two-character key begins at 1 + 2 + 1 = 4, so it can be
    // fetched without copying the key first.
    static CHIP_ERROR ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize, size_t& outLen,
                                         size_t offset = 0);
    // Takes an 8-bit index within the counter block, not a full Key: index 0x02 corresponds to
    // kConfigKey_LifeTimeCounter, 0x87402.
    static CHIP_ERROR ReadConfigValueCounter(uint8_t counterIdx, uint32_t& val);

    // A plain int literal matches none of these four overloads exactly and makes the call
    // ambiguous, so constants need a cast to the intended type, which also fixes the width in
    // NVM3.
    static CHIP_ERROR WriteConfigValue(Key key, bool val);
    static CHIP_ERROR WriteConfigValue(Key key, uint16_t val);
    static CHIP_ERROR WriteConfigValue(Key key, uint32_t val);
    static CHIP_ERROR WriteConfigValue(Key key, uint64_t val);
    static CHIP_ERROR WriteConfigValueStr(Key key, const char* str);
    // For text that is not NUL-terminated or is only part of a longer string; the overload above
    // relies on the terminator to find the end.
    static CHIP_ERROR WriteConfigValueStr(Key key, const char* str, size_t strLen);
    static CHIP_ERROR WriteConfigValueBin(Key key, const uint8_t* data, size_t dataLen);
    static CHIP_ERROR WriteConfigValueCounter(uint8_t counterIdx, uint32_t val);

    static CHIP_ERROR ClearConfigValue(Key key);
    static bool ConfigValueExists(Key key);
    // Also gives the object's length, so a caller can size its buffer before reading.
    static bool ConfigValueExists(Key key, size_t& dataLen);
    static bool ValidConfigKey(Key key);

  private:
    // Keeps raw NVM3 statuses inside this class; the public methods report in CHIP_ERROR terms.
    static CHIP_ERROR MapNvm3Error(uint32_t nvm3Res);
    // The length of the object stored at a valid key; CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND for a key out
    // of range or no object.
    static CHIP_ERROR StoredLength(Key key, size_t& length);
    // Shared body of the integer overloads. As these templates are private and used through the
    // fixed set of public overloads, their definitions can live in the one source file that
    // implements the class.
    template <typename T>
    static CHIP_ERROR ReadTyped(Key key, T& val);
    template <typename T>
    static CHIP_ERROR WriteTyped(Key key, T val);
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
