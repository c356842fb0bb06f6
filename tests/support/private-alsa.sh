# ALSA's configuration for a sound environment of the tests' own: the
# system's definitions without the hook that loads /etc/alsa/conf.d,
# /etc/asound.conf and the user's files, where a desktop's sound server
# becomes ALSA's default. Source this file, then
#   private_alsa_config FOLDER [FILE...]
# writes FOLDER/alsa.conf and sets ALSA_CONFIG_PATH to it and the FILEs.

private_alsa_config() {
    local conf="$1/alsa.conf"
    shift
    awk '/^@hooks \[/ { skip = 1 } !skip { print } skip && /^\]/ { skip = 0 }' \
        /usr/share/alsa/alsa.conf >"$conf"
    local path="$conf" file
    for file in "$@"; do
        path="$path:$file"
    done
    export ALSA_CONFIG_PATH="$path"
}
