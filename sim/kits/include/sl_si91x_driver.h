// The network processor kit's driver calls: common flash, RF test and calibration, region and radio.
// Target-neutral; record sizes the firmware relies on are checked below.
#pragma once

#include <stdint.h>

#include "sl_status.h"
#include "sl_wifi.h"

#ifdef __cplusplus
extern "C" {
#endif

// Common flash: users address 0x0000 to 0x4FFF.
#define SL_SI91X_COMMON_FLASH_USER_SIZE 0x5000u

sl_status_t sl_si91x_command_to_read_common_flash(uint32_t address, uint16_t length, uint8_t* buffer);
// Erase flag 0 writes `length` bytes of `data` at `address`; erase flag 1 erases `length` bytes from
// `address` to 0xFF (`data` unused).
sl_status_t sl_si91x_command_to_write_common_flash(uint32_t address, const uint8_t* data, uint16_t length,
                                                   uint8_t erase_flag);

// Transmit test settings.
typedef struct {
    uint8_t enable;
    uint16_t power;
    uint32_t rate;
    uint16_t length;
    uint16_t mode;  // 0 burst, 1 continuous
    uint16_t channel;
    uint16_t rate_flags;
    uint16_t channel_bw;
    uint16_t aggr_enable;
    uint16_t reserved;
    uint16_t no_of_pkts;
    uint32_t delay;
    uint8_t enable_11ax;
    uint8_t coding_type;
    uint8_t nominal_pe;
    uint8_t ul_dl;
    uint8_t he_ppdu_type;
    uint8_t beam_change;
    uint8_t bw;
    uint8_t stbc;
    uint8_t tx_bf;
    uint8_t gi_ltf;
    uint8_t dcm;
    uint8_t nsts_midamble;
    uint8_t spatial_reuse;
    uint8_t bss_color;
    uint16_t he_siga2_reserved;
    uint16_t ru_allocation;
    uint8_t n_heltf_tot;
    uint8_t sigb_dcm;
    uint8_t sigb_mcs;
    uint16_t user_sta_id;
    uint8_t user_idx;
    uint8_t sigb_compression_field;
} sl_si91x_request_tx_test_info_t;

typedef struct {
    int32_t frequency_offset_in_khz;
} sl_si91x_freq_offset_t;

typedef struct {
    uint8_t target;
    uint8_t reserved0[3];
    uint32_t flags;
    int8_t gain_offset[3];
    int8_t xo_ctune;
    int8_t gain_offset_ch14;
} sl_si91x_calibration_write_t;

typedef struct {
    uint8_t target;
    uint8_t reserved0[3];
    int8_t gain_offset[3];
    int8_t xo_ctune;
    int8_t gain_offset_ch14;
} sl_si91x_calibration_read_t;

typedef struct {
    int8_t evm_offset_val;
    uint8_t evm_index;
} sl_si91x_evm_offset_t;

typedef struct {
    uint8_t target;
    uint32_t flags;
    uint8_t evm_offset_11B;
    uint8_t evm_offset_11G_6M_24M_11N_MCS0_MCS2;
    uint8_t evm_offset_11G_36M_54M_11N_MCS3_MCS7;
    uint8_t evm_offset_11N_MCS0;
    uint8_t evm_offset_11N_MCS7;
} sl_si91x_evm_write_t;

typedef struct {
    int8_t dpd_power_index;
} sl_si91x_get_dpd_calib_data_t;

#ifdef __cplusplus
static_assert(sizeof(sl_si91x_calibration_write_t) == 16, "calibration write record is 16 bytes");
static_assert(sizeof(sl_si91x_calibration_read_t) == 9, "calibration read record is 9 bytes");
#endif

sl_status_t sl_si91x_transmit_test_start(const sl_si91x_request_tx_test_info_t* info);
sl_status_t sl_si91x_transmit_test_stop(void);
sl_status_t sl_si91x_frequency_offset(const sl_si91x_freq_offset_t* offset);
sl_status_t sl_si91x_calibration_write(sl_si91x_calibration_write_t calibration);
sl_status_t sl_si91x_calibration_read(sl_si91x_calibration_read_t target, sl_si91x_calibration_read_t* data);
sl_status_t sl_si91x_evm_offset(const sl_si91x_evm_offset_t* offset);
sl_status_t sl_si91x_evm_write(const sl_si91x_evm_write_t* write);
sl_status_t sl_si91x_dpd_calibration(const sl_si91x_get_dpd_calib_data_t* data);

// Region of the radio for an operating mode and band (SL_WIFI_REGION_*).
sl_status_t sl_si91x_set_device_region(uint32_t operation_mode, uint32_t band, uint32_t region);
sl_status_t sl_si91x_disable_radio(void);

#ifdef __cplusplus
}
#endif
