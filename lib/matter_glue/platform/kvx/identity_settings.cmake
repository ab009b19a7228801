# The device's identity and commissioning settings, in one place. The build derives the SPAKE2+
# verifier from the passcode, the salt and the iteration count (tools/spake2p_verifier).
set(KVX_SETUP_PASSCODE 73916485)
set(KVX_SPAKE2P_SALT "q7LmZ2xRt9WcVh4NpK0sJg==")
set(KVX_SPAKE2P_ITERATION_COUNT 1000)
set(KVX_SETUP_DISCRIMINATOR 0xF00)
set(KVX_SERIAL_NUMBER "1234567890")
set(KVX_PRODUCT_URL "https://www.example.com/vexa")
