#!/usr/bin/env bash
# Draws the configurator's image lists (this project's own pictures) as
# strips of square icons, one strip per list and size:
#   configurator/images/devices{16,32}.png   the device images, index = position
#   configurator/images/actions{16,32}.png   the action images
#   configurator/images/actions{16,32}dis.png  the same, greyed for disabled
# Needs ImageMagick. Only run again to change the pictures; the strips are
# committed and embedded into the library as Qt resources.
set -euo pipefail
cd "$(dirname "$0")/../configurator/images"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
font=DejaVu-Sans-Bold

# Every picture is drawn on a 64 x 64 canvas and scaled down.
canvas() { convert -size 64x64 xc:none "$@"; }

badge() { # badge FILE COLOUR TEXT: a rounded tile with a short label
    canvas -fill "$2" -stroke '#303030' -strokewidth 2 -draw 'roundrectangle 4,4 60,60 10,10' \
        -fill white -stroke none -font $font -pointsize 26 -gravity center -annotate +0+0 "$3" "$1"
}
plus()   { canvas -fill '#2e9e3e' -stroke '#1b5e25' -strokewidth 2 \
             -draw 'polygon 26,6 38,6 38,26 58,26 58,38 38,38 38,58 26,58 26,38 6,38 6,26 26,26' "$1"; }
cross()  { canvas -stroke '#c62828' -strokewidth 12 -draw 'line 12,12 52,52' -draw 'line 52,12 12,52' "$1"; }
arrow()  { # arrow FILE ANGLE COLOUR: an arrow pointing right, turned by ANGLE
    canvas -fill "$3" -stroke '#202020' -strokewidth 2 \
        -draw 'polygon 6,24 34,24 34,8 60,32 34,56 34,40 6,40' -distort SRT "$2" "$1"; }
panel()  { canvas -fill '#9aa4ad' -stroke '#37474f' -strokewidth 3 -draw 'roundrectangle 6,10 58,54 6,6' \
             -fill '#43a047' -stroke none -draw 'circle 18,24 22,24' -draw 'circle 32,24 36,24' \
             -fill '#e53935' -draw 'circle 46,24 50,24' -fill '#37474f' -draw 'rectangle 14,38 50,44' "$1"; }
sensor() { canvas -fill '#fb8c00' -stroke '#8d4a00' -strokewidth 3 -draw 'circle 32,32 32,16' \
             -fill none -stroke '#fb8c00' -strokewidth 4 -draw 'arc 4,4 60,60 200,250' \
             -draw 'arc 4,4 60,60 20,70' "$1"; }
zone()   { canvas -fill none -stroke '#1e88e5' -strokewidth 6 -draw 'polyline 6,50 22,18 40,44 58,12' \
             -fill '#0d47a1' -stroke none -draw 'circle 6,50 11,50' -draw 'circle 58,12 63,12' "$1"; }
server() { canvas -fill '#607d8b' -stroke '#263238' -strokewidth 3 -draw 'roundrectangle 16,4 48,60 4,4' \
             -stroke '#cfd8dc' -strokewidth 3 -draw 'line 22,16 42,16' -draw 'line 22,26 42,26' \
             -fill '#76ff03' -stroke none -draw 'circle 32,48 36,48' "$1"; }
folder() { canvas -fill '#fdd835' -stroke '#8d6e00' -strokewidth 3 \
             -draw 'polygon 4,14 24,14 30,20 60,20 60,56 4,56' \
             -fill '#9aa4ad' -stroke '#37474f' -strokewidth 2 -draw 'rectangle 14,30 30,48' \
             -draw 'rectangle 36,30 52,48' "$1"; }
sheet()  { canvas -fill white -stroke '#455a64' -strokewidth 3 -draw 'rectangle 12,4 52,60' \
             -stroke '#1e88e5' -strokewidth 4 -draw 'line 20,18 44,18' -draw 'line 20,30 44,30' \
             -draw 'line 20,42 36,42' "$1"; }
lens()   { canvas -fill '#bbdefb' -stroke '#263238' -strokewidth 6 -draw 'circle 26,26 26,8' \
             -strokewidth 10 -draw 'line 40,40 58,58' "$1"; }
disk()   { canvas -fill '#3949ab' -stroke '#1a237e' -strokewidth 3 -draw 'roundrectangle 6,6 58,58 4,4' \
             -fill white -stroke none -draw 'rectangle 16,8 46,26' -fill '#cfd8dc' -draw 'rectangle 14,38 50,56' "$1"; }
boxsign() { # boxsign FILE plus|minus
    local d=(-draw 'line 20,32 44,32'); [ "$2" = plus ] && d+=(-draw 'line 32,20 32,44')
    canvas -fill white -stroke '#455a64' -strokewidth 4 -draw 'rectangle 8,8 56,56' \
        -stroke '#263238' -strokewidth 6 "${d[@]}" "$1"; }
grid()   { canvas -fill '#78909c' -stroke none -draw 'rectangle 6,6 28,28' -draw 'rectangle 36,6 58,28' \
             -draw 'rectangle 6,36 28,58' -draw 'rectangle 36,36 58,58' "$1"; }
door()   { canvas -fill '#8d6e63' -stroke '#3e2723' -strokewidth 3 -draw 'rectangle 8,4 36,60' \
             -fill '#e53935' -stroke '#202020' -strokewidth 2 \
             -draw 'polygon 26,26 44,26 44,16 60,32 44,48 44,38 26,38' "$1"; }
plusplus() { canvas -fill '#2e9e3e' -stroke '#1b5e25' -strokewidth 2 \
             -draw 'polygon 14,4 22,4 22,14 32,14 32,22 22,22 22,32 14,32 14,22 4,22 4,14 14,14' \
             -draw 'polygon 42,32 50,32 50,42 60,42 60,50 50,50 50,60 42,60 42,50 32,50 32,42 42,42' "$1"; }

palette=('#546e7a' '#8e24aa' '#3949ab' '#00897b' '#6d4c41' '#c0ca33' '#f4511e' '#5e35b1')

# Device images: the position is the index the tree and the menus use.
devices=(Sys Cam CG Dr Gt PANEL SENSOR MD Fl Ky Rl Pl In ZONE Sm Ht FK SZ FG Rd Kb 24
         Tr MM CM Sh SERVER GP NETPANEL Op Us Sp Pr LP RP Hd TZ AL Pg Nm ADD DELETE PROPS SEARCH)
actions=(ADD DELETE BACK FORWARD SAVE EXPAND COLLAPSE VIEW EXIT PROPS ADDMANY Rf Fn Cp DOWN UP
         Ct Pt Ed Ok Cl Ld Sv Pr Hp Ab Lk Ul Tm Ar LEFT RIGHT)

draw() { # draw FILE NAME INDEX
    case $2 in
    PANEL) panel "$1" ;; SENSOR) sensor "$1" ;; ZONE) zone "$1" ;; SERVER) server "$1" ;;
    NETPANEL) folder "$1" ;; ADD) plus "$1" ;; DELETE) cross "$1" ;; PROPS) sheet "$1" ;;
    SEARCH) lens "$1" ;; SAVE) disk "$1" ;; EXPAND) boxsign "$1" plus ;; COLLAPSE) boxsign "$1" minus ;;
    VIEW) grid "$1" ;; EXIT) door "$1" ;; ADDMANY) plusplus "$1" ;;
    BACK|LEFT) arrow "$1" 180 '#1e88e5' ;; FORWARD|RIGHT) arrow "$1" 0 '#1e88e5' ;;
    UP) arrow "$1" -90 '#43a047' ;; DOWN) arrow "$1" 90 '#43a047' ;;
    *) badge "$1" "${palette[$(($3 % ${#palette[@]}))]}" "$2" ;;
    esac
}

strip() { # strip LISTNAME PREFIX
    local -n names=$1
    local i files=()
    for i in "${!names[@]}"; do
        draw "$tmp/$2-$i.png" "${names[$i]}" "$i"
        files+=("$tmp/$2-$i.png")
    done
    for size in 16 32; do
        convert -background none "${files[@]}" -resize ${size}x${size} +append "PNG32:$2$size.png"
    done
}

strip devices devices
strip actions actions
for size in 16 32; do
    convert "actions$size.png" -channel RGB -colorspace Gray -fill white -colorize 45% \
        -colorspace sRGB "PNG32:actions${size}dis.png"
done
echo "drawn: $(ls *.png | tr '\n' ' ')"
