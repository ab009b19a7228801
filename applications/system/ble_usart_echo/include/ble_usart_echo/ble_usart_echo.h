// "ble_usart_echo": from a nested shell the device is a connectable peripheral named
// "KVX_Usart_Echo" with a serial-port style GATT service: what a central writes into the receive
// characteristic comes back to it as a notification of the transmit characteristic. Connections,
// the negotiated link parameters and the received data are shown in the shell.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PipeSide PipeSide;
typedef struct ToviString ToviString;

// The row of the command table.
void ble_usart_echo_command(PipeSide* pipe, ToviString* args, void* context);

#ifdef __cplusplus
}
#endif
