// The application tables. Each holds the rows whose services, hooks and commands are built so far.
#include "zavrine_applications.h"

#include <intercom/intercom.h>

#include "crypto_backup_server.h"
#include "crypto_command.h"

const ZavrineInternalApplication ZAVRINE_SERVICES[] = {
    {intercom_srv, "IntercomSrv", "intercom", 2048},
};
const uint32_t ZAVRINE_SERVICES_COUNT = sizeof(ZAVRINE_SERVICES) / sizeof(ZAVRINE_SERVICES[0]);

// The key-backup server's start-up entry keeps its own signature; the table's hooks take nothing.
static void crypto_backup_server_on_system_start(void) {
    crypto_backup_server_init(nullptr);
}

const ZavrineInternalOnStartHook ZAVRINE_ON_SYSTEM_START[] = {
    crypto_backup_server_on_system_start,
};
const uint32_t ZAVRINE_ON_SYSTEM_START_COUNT =
    sizeof(ZAVRINE_ON_SYSTEM_START) / sizeof(ZAVRINE_ON_SYSTEM_START[0]);

const ZavrineInternalCommandApplication ZAVRINE_CLI_COMMANDS[] = {
    {crypto_command, "crypto", 4096, CliCommandFlagDefault},
};
const uint32_t ZAVRINE_CLI_COMMANDS_COUNT = sizeof(ZAVRINE_CLI_COMMANDS) / sizeof(ZAVRINE_CLI_COMMANDS[0]);
