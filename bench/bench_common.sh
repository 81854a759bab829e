# Helpers shared by the end-to-end bench scripts (sourced, not run). They
# expect PIDS (children still running) and MPID (the relay) in the caller.

# Drops a child from PIDS once it has been waited for, so that cleanup never
# signals a process id the system may have handed to someone else since.
forget() {
    local pid keep=()
    for pid in "${PIDS[@]}"; do [[ $pid == "$1" ]] || keep+=("$pid"); done
    PIDS=("${keep[@]}")
}

# Tries to raise the kernel's receive buffer limit in this namespace and sets
# RMEM_NOTE to what the table's header says about it; $1 is added to the note
# when the limit cannot be set.
raise_rmem_max() {
    local want=$((64 << 20))
    sysctl -qw net.core.rmem_max=$want >/dev/null 2>&1
    # sysctl may exit 0 on a refused write, so read the value back.
    if (($(cat /proc/sys/net/core/rmem_max) >= want)); then
        RMEM_NOTE="net.core.rmem_max set to $want in the namespace"
    else
        RMEM_NOTE="net.core.rmem_max $(cat /proc/sys/net/core/rmem_max) (not settable in this namespace$1)"
    fi
}

# Value of key=value in a tool's one-line output.
kv() { grep -o "\(^\| \)$1=[^ ]*" "$2" 2>/dev/null | head -1 | cut -d= -f2; }

# Overflow drops of the UDP sockets bound to a local port (from /proc/net/udp,
# which here lists this namespace's sockets only).
udp_drops() {
    awk -v p=":$(printf '%04X' "$1")" \
        'NR > 1 && substr($2, length($2) - 4) == p { s += $NF } END { print s + 0 }' /proc/net/udp
}
udp_bound() { [[ -n $(awk -v p=":$(printf '%04X' "$1")" 'NR > 1 && substr($2, length($2) - 4) == p' /proc/net/udp) ]]; }

wait_file() { # path seconds
    local i
    for ((i = 0; i < $2 * 100; i++)); do
        [[ -f $1 ]] && return 0
        sleep 0.01
    done
    return 1
}

mirant_alive() { [[ -n $MPID ]] && kill -0 "$MPID" 2>/dev/null; }
