# The guest's half of the drivers lane's rows, sourced by /init (busybox sh). Each line of
# /lane/rows is "id|kind|port|firmware|device options|seconds|gadget speed":
#   kind     run (lumara-flash once), silent (the same, with a second run while the first holds
#            the port and the port's serial settings read before, during and after), unplug (the
#            gadget's USB link cut while the run waits for a reply), list (--list-ports), station
#            (lumara-flash --station with a report while the host plugs an adapter in and out)
#   port     isa:IOPORT, pci:ADDRESS, usb:SERIAL (an adapter or the gadget, by its USB serial
#            number), phantom (a ttyS without a UART), missing:PREFIX (the next free name),
#            plug:SERIAL (an adapter the host plugs in later: the next free ttyUSB name)
#   device   for a port on the gadget's cdc_acm line, the options of the lumara-devsim that
#            serves ttyGS0 in here; the other devices are the host's
#   seconds  how long lumara-flash may run before it is killed
#   speed    full or high: the speed the gadget runs at for the row (loaded again when it runs
#            at the other); none for the rows off the gadget
# Lines out: "LANE <id> port|err|rc|holder|busy-rc|busy-err|info-<when>|latency-<when>|unplugged|
# received|stats|plug|unplug|out|record|list-out|portof|gadget-speed ..." and "LANE <id> end". lumara-flash's log and the gadget's device's log
# ("lumara-devsim: ...") go to the console as they are written, unprefixed, so that nothing in
# here holds them up: the host takes them for the row whose lines came last.

say() { echo "LANE $*"; }

# Prints the lines of stdin as "LANE <id> <what> <line>".
tag() {
    while IFS= read -r line; do
        echo "LANE $1 $2 $line"
    done
}

# The /dev path of the port PORTDEF names (found through sysfs); nothing when it is not there. Only
# the shell's own commands: a program started here takes a while under emulation.
port_of() {
    local t v dev n
    case $1 in
    isa:*)
        for t in /sys/class/tty/ttyS*; do
            read -r v <"$t/port"
            [ "$v" = "${1#isa:}" ] || continue
            read -r v <"$t/type"
            [ "$v" != 0 ] && echo "/dev/${t##*/}" && return
        done
        ;;
    pci:*)
        for t in "/sys/bus/pci/devices/${1#pci:}/tty/"ttyS*; do
            [ -e "$t" ] && echo "/dev/${t##*/}" && return
        done
        ;;
    usb:*)
        for dev in /sys/bus/usb/devices/*; do
            [ -f "$dev/serial" ] || continue
            read -r v <"$dev/serial"
            [ "$v" = "${1#usb:}" ] || continue
            for t in "$dev"/*:*/ttyUSB* "$dev"/*:*/tty/ttyACM*; do
                [ -e "$t" ] && [ -e "/dev/${t##*/}" ] && echo "/dev/${t##*/}" && return
            done
            return
        done
        ;;
    phantom)
        for t in /sys/class/tty/ttyS*; do
            read -r v <"$t/type"
            [ "$v" = 0 ] && echo "/dev/${t##*/}" && return
        done
        ;;
    plug:*)
        # usb-serial gives an adapter plugged in the lowest ttyUSB number that is free.
        port_of missing:ttyUSB
        ;;
    missing:*)
        n=0
        while [ -e "/dev/${1#missing:}$n" ]; do n=$((n + 1)); done
        echo "/dev/${1#missing:}$n"
        ;;
    esac
}

# The speed dummy_hcd runs the gadget at: full (init loads it so) or high.
gadget_speed=full

# The kernel's ACM gadget on dummy_hcd's device side: ttyGS0 here, ttyACM* on the host side.
load_gadget() {
    modprobe g_serial iManufacturer=LUMARA iProduct=LUMARA-ACM-Gadget \
        iSerialNumber="$(cat /lane/gadget-serial)"
}

# Waits up to 30 s for every port the rows name, and for ttyGS0; sets missing_ports.
wait_for_ports() {
    local tries=150 id kind portdef rest
    while :; do
        missing_ports=
        [ -e /dev/ttyGS0 ] || missing_ports=/dev/ttyGS0
        while IFS='|' read -r id kind portdef rest; do
            case $portdef in isa:* | pci:* | usb:*) [ -n "$(port_of "$portdef")" ] || missing_ports="$missing_ports $portdef" ;; esac
        done </lane/rows
        [ -z "$missing_ports" ] && return 0
        tries=$((tries - 1))
        [ $tries -gt 0 ] || return 1
        sleep 0.2
    done
}

# Waits up to SECONDS for a line of FILE holding TEXT.
wait_line() {
    local n=$(($3 * 20))
    while [ $n -gt 0 ]; do
        grep -q "$2" "$1" 2>/dev/null && return 0
        sleep 0.05
        n=$((n - 1))
    done
    return 1
}

# What the port's driver says of it (TIOCGSERIAL) and, on an FTDI adapter, its latency timer:
# read again for up to 1 s while it cannot be opened (ftdi_sio's attribute was seen gone for a
# moment right after a run's close, on a busy machine); the last try's error is kept.
serial_sample() {
    local lat="/sys/class/tty/${3#/dev/}/device/latency_timer" value n=20
    say "$1" "info-$2" "$(lumara-guest-serial-info "$3")"
    [ -f "$lat" ] || return 0
    while ! value=$(cat "$lat" 2>/dev/null) && [ $n -gt 0 ]; do
        sleep 0.05
        n=$((n - 1))
    done
    [ $n -gt 0 ] || value=$(cat "$lat")
    say "$1" "latency-$2" "$value"
}

# The device on the gadget's end of the cdc_acm line: lumara-devsim on ttyGS0, what it accepted
# in /tmp/<id>.bin.
start_gadget_device() {
    rm -f "/tmp/$1.devport" "/tmp/$1.bin"
    # shellcheck disable=SC2086 # the options are words
    lumara-devsim --tty /dev/ttyGS0 -v -o "/tmp/$1.bin" --stats "/tmp/$1.stats" $2 >"/tmp/$1.devport" &
    wait_line "/tmp/$1.devport" ttyGS0 5 || say "$1" dev-failed "no device on ttyGS0"
}

stop_gadget_device() {
    local n=100
    # shellcheck disable=SC2046 # one pid, or none
    kill -TERM $(pidof lumara-devsim) 2>/dev/null
    while pidof lumara-devsim >/dev/null && [ $n -gt 0 ]; do
        sleep 0.05
        n=$((n - 1))
    done
    say "$1" received "$(sha256sum <"/tmp/$1.bin" | cut -d' ' -f1) $(wc -c <"/tmp/$1.bin")"
    say "$1" stats "$(tr '\n' ' ' <"/tmp/$1.stats")"
}

# lumara-flash on PORT with FIRMWARE, killed after SECONDS; its exit status in /tmp/<id>.rc.
flash() {
    timeout -s KILL "$4" lumara-flash -q -p "$2" "/lane/fw/$3" 2>"/tmp/$1.err"
    echo $? >"/tmp/$1.rc"
}

flash_end() {
    tag "$1" err <"/tmp/$1.err"
    say "$1" rc "$(cat "/tmp/$1.rc")"
}

# Waits up to 10 s for lumara-flash to hold PORT open.
wait_for_holder() {
    local n=200 pid fd
    while [ $n -gt 0 ]; do
        for pid in $(pidof lumara-flash); do
            for fd in /proc/"$pid"/fd/*; do
                [ "$(readlink "$fd")" = "$1" ] && return 0
            done
        done
        sleep 0.05
        n=$((n - 1))
    done
    return 1
}

# A run that waits for a reply that will not come: meanwhile the port's settings are read and a
# second run tries the port.
silent_row() {
    local run busy
    serial_sample "$1" before "$2"
    flash "$1" "$2" "$3" "$4" &
    run=$!
    wait_for_holder "$2"
    sleep 0.2 # the silent block is out: the run waits for its reply
    say "$1" holder "$(pidof lumara-flash)"
    # The second run starts at once: a program's start takes a while under emulation, and the
    # first run holds the port for little more than a second now.
    lumara-flash -q -p "$2" "/lane/fw/$3" >"/tmp/$1.busy.out" 2>"/tmp/$1.busy.err" &
    busy=$!
    serial_sample "$1" during "$2"
    wait $busy
    say "$1" busy-rc $?
    tag "$1" busy-out <"/tmp/$1.busy.out"
    tag "$1" busy-err <"/tmp/$1.busy.err"
    wait $run
    flash_end "$1"
    serial_sample "$1" after "$2"
}

# The gadget's USB link cut while the run waits for the reply to the block the device has gone
# quiet on, as a cable pulled. Then the device stops and the gadget comes again for the rows that
# follow (dummy_hcd does not take it back after a soft disconnect: "device descriptor read/64,
# error -71").
unplug_row() {
    local udc run n=100
    for udc in /sys/class/udc/*; do break; done
    udc=${udc##*/}
    flash "$1" "$2" "$3" "$4" &
    run=$!
    # The device holds the first block once it has accepted it; the next is out soon after.
    while [ "$(wc -c <"/tmp/$1.bin")" -lt "$5" ] && [ $n -gt 0 ]; do
        sleep 0.05
        n=$((n - 1))
    done
    sleep 0.2
    echo disconnect >"/sys/class/udc/$udc/soft_connect"
    say "$1" unplugged "$udc"
    wait $run
    flash_end "$1"
    stop_gadget_device "$1"
    rmmod g_serial
    load_gadget
    n=100
    while [ -z "$(port_of "$6")" ] && [ $n -gt 0 ]; do
        sleep 0.1
        n=$((n - 1))
    done
    say "$1" replugged "$(port_of "$6")"
}

# Waits up to SECONDS for COUNT lines of FILE holding TEXT.
wait_lines() {
    local n=$(($4 * 20))
    while [ $n -gt 0 ]; do
        [ "$(grep -c "$2" "$1" 2>/dev/null)" -ge "$3" ] && return 0
        sleep 0.05
        n=$((n - 1))
    done
    return 1
}

# A station on the port an adapter will have when it is plugged in: the host plugs one in through
# QEMU's monitor when this says "plug 1", pulls it out at "unplug 1" and plugs another in at
# "plug 2"; each plug is to be flashed once and recorded in the report, which goes out as "record"
# lines. The station ends after its second run (--count 2) with the second adapter still in: a
# monitor command now would echo into the lines that follow.
station_row() {
    local run
    rm -f "/tmp/$1.jsonl"
    timeout -s KILL "$4" lumara-flash --station -q --settle 300 --count 2 --report "/tmp/$1.jsonl" \
        -p "$2" "/lane/fw/$3" >"/tmp/$1.out" 2>"/tmp/$1.err" &
    run=$!
    if wait_lines "/tmp/$1.out" "^$2: ждём устройство" 1 20; then
        say "$1" plug 1
        if wait_line "/tmp/$1.out" "^$2: устройство 1 " 30; then
            say "$1" unplug 1
            # The station has seen the adapter go when it waits again.
            wait_lines "/tmp/$1.out" "^$2: ждём устройство" 2 20 && say "$1" plug 2
        fi
    fi
    wait $run
    echo $? >"/tmp/$1.rc"
    tag "$1" out <"/tmp/$1.out"
    tag "$1" record <"/tmp/$1.jsonl"
    flash_end "$1"
}

# dummy_hcd loaded again at another speed ("high": 480 Mb/s, 512-byte packets; "full": 12 Mb/s),
# the gadget with it; the rows after this one run at that speed. Says the speed the gadget's
# device came at.
speed_row() {
    local port
    reload_gadget "$2"
    port=$(port_of "$3")
    say "$1" port "$port"
    say "$1" speed "$(cat "/sys/class/tty/${port#/dev/}/device/../speed" 2>/dev/null)"
    say "$1" end
}

# dummy_hcd and the gadget loaded again at SPEED (high, full); waits up to 30 s for the gadget's
# port on the host side.
reload_gadget() {
    local n=150 gadget
    gadget=usb:$(cat /lane/gadget-serial)
    rmmod g_serial
    rmmod dummy_hcd
    modprobe dummy_hcd is_high_speed=$([ "$1" = high ] && echo 1 || echo 0)
    load_gadget
    gadget_speed=$1
    while [ -z "$(port_of "$gadget")" ] && [ $n -gt 0 ]; do
        sleep 0.2
        n=$((n - 1))
    done
}

# The ports of the rows, each as "LANE <id> portof <port definition> <port>" (the port left out
# when it is not there).
row_ports() {
    local rid rkind portdef rest
    while IFS='|' read -r rid rkind portdef rest; do
        case $portdef in isa:* | pci:* | usb:*) say "$1" portof "$portdef $(port_of "$portdef")" ;; esac
    done </lane/rows
}

run_row() {
    local id="$1" kind="$2" portdef="$3" firmware="$4" device="$5" seconds="$6" speed="$7" port gadget=
    case $speed in full | high)
        [ "$speed" = "$gadget_speed" ] || reload_gadget "$speed"
        # The speed the gadget's device runs at (Mb/s, as sysfs says it).
        port=$(port_of "usb:$(cat /lane/gadget-serial)")
        say "$id" gadget-speed "$(cat "/sys/class/tty/${port#/dev/}/device/../speed" 2>/dev/null)"
        ;;
    esac
    if [ "$kind" = speed ]; then
        speed_row "$id" "$device" "$portdef"
        return
    fi
    port=$(port_of "$portdef")
    say "$id" port "$port"
    case $portdef in usb:"$(cat /lane/gadget-serial)") gadget=1 ;; esac
    if [ -z "$port" ] && [ "$kind" != list ]; then
        say "$id" end
        return
    fi
    [ -n "$gadget" ] && start_gadget_device "$id" "$device"
    case $kind in
    run)
        flash "$id" "$port" "$firmware" "$seconds"
        flash_end "$id"
        # A phantom port must not be offered in the list.
        if [ "$portdef" = phantom ]; then
            lumara-flash --list-ports 2>/dev/null | tag "$id" list-out
        fi
        ;;
    silent) silent_row "$id" "$port" "$firmware" "$seconds" ;;
    unplug)
        # The first block's size: its length field (the file's first four digits) and payload.
        unplug_row "$id" "$port" "$firmware" "$seconds" $((0x$(head -c 4 "/lane/fw/$firmware") + 2)) "$portdef"
        gadget= # stopped before the gadget came again
        ;;
    station) station_row "$id" "$port" "$firmware" "$seconds" ;;
    list)
        lumara-flash --list-ports 2>"/tmp/$id.err"
        echo $? >"/tmp/$id.rc"
        flash_end "$id"
        row_ports "$id"
        ;;
    esac
    [ -n "$gadget" ] && stop_gadget_device "$id"
    say "$id" end
}

# Runs the rows the host names on stdin, one id a line, until "quit" (each row's line of
# /lane/rows also in /lane/rows.d/<id>); an id of no row is answered "LANE <id> unknown".
run_rows() {
    local want id kind portdef firmware device seconds speed
    while IFS= read -r want; do
        case $want in '') continue ;; quit) return ;; esac
        case $want in *[!a-z0-9-]*) ;; *)
            if [ -f "/lane/rows.d/$want" ]; then
                IFS='|' read -r id kind portdef firmware device seconds speed <"/lane/rows.d/$want"
                run_row "$id" "$kind" "$portdef" "$firmware" "$device" "$seconds" "$speed" </dev/null
                continue
            fi
            ;;
        esac
        say "$want" unknown
    done
}
