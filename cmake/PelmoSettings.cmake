# Build-time defaults of the deployment settings; the environment variable and
# the command-line option of the same meaning override them at run time.
set(PELMO_CONTENT_URL "" CACHE STRING "Content site base URL (ends with '/'); empty: bundled demo content")
set(PELMO_UPLOAD_HOST "" CACHE STRING "Upload host: 'host' or 'host:port' (port 80 when absent)")
set(PELMO_SIGNING_KEY "" CACHE STRING "Base64 Ed25519 public key that signs downloaded programs")
set(PELMO_LOG_DIR "" CACHE STRING "Run-log folder; empty: $XDG_STATE_HOME/pelmo or ~/.local/state/pelmo")
set(PELMO_MAX_DOWNLOAD_SIZE "1G" CACHE STRING "Largest body one download may store: bytes, or with K, M or G (binary)")
# The system settings file: a fixed place, whatever the install prefix, so that
# a school's IT finds it where Debian keeps configuration.
set(PELMO_SYSTEM_SETTINGS_FILE "/etc/pelmo/pelmo.conf" CACHE STRING "The system settings file")
