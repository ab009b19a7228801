// Kit calls of the core whose simulation is not written yet: each fails with SL_STATUS_NOT_SIMULATED.
#include <sl_si91x_driver.h>
#include <sl_wifi.h>

extern "C" {

const sl_wifi_device_configuration_t sl_wifi_default_client_configuration = {};
const sl_wifi_device_configuration_t sl_wifi_default_concurrent_configuration = {};

sl_status_t sl_si91x_transmit_test_start(const sl_si91x_request_tx_test_info_t*) {
    return SL_STATUS_NOT_SIMULATED;
}
sl_status_t sl_si91x_transmit_test_stop(void) {
    return SL_STATUS_NOT_SIMULATED;
}
sl_status_t sl_si91x_frequency_offset(const sl_si91x_freq_offset_t*) {
    return SL_STATUS_NOT_SIMULATED;
}
sl_status_t sl_si91x_calibration_write(sl_si91x_calibration_write_t) {
    return SL_STATUS_NOT_SIMULATED;
}
sl_status_t sl_si91x_calibration_read(sl_si91x_calibration_read_t, sl_si91x_calibration_read_t*) {
    return SL_STATUS_NOT_SIMULATED;
}
sl_status_t sl_si91x_evm_offset(const sl_si91x_evm_offset_t*) {
    return SL_STATUS_NOT_SIMULATED;
}
sl_status_t sl_si91x_evm_write(const sl_si91x_evm_write_t*) {
    return SL_STATUS_NOT_SIMULATED;
}
sl_status_t sl_si91x_dpd_calibration(const sl_si91x_get_dpd_calib_data_t*) {
    return SL_STATUS_NOT_SIMULATED;
}
sl_status_t sl_si91x_set_device_region(uint32_t, uint32_t, uint32_t) {
    return SL_STATUS_NOT_SIMULATED;
}
sl_status_t sl_si91x_disable_radio(void) {
    return SL_STATUS_NOT_SIMULATED;
}

}  // extern "C"
