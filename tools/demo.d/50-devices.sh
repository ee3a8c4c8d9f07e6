#!/usr/bin/env bash
# The counter's card devices through the page: a member's identity card is read (its text with
# the photo), a visual card's stripe is read, written and read back, and the USB key gives its
# serial number and a digest of the platform's challenge. The stand-in libraries in the program
# folder play the devices from a QV_DEVICE_SIM folder, laid out as README describes.
set -euo pipefail
: "${QV_DEMO:?program folder}" "${QV_BIN:?tool folder}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sim="$work/sim"
mkdir -p "$sim/idcard" "$sim/visualcard" "$sim/usbkey" "$work/config/qelvanto"

# The identity card on the reader at port 1001; its texts in GBK, as a reader gives them.
echo 1001 >"$sim/idcard/port"
printf 'IDCode=11010119800102001X\nName=%s\nSex=%s\nNation=%s\nBirthday=19800102\nAddress=%s\n' \
  "$(printf '张三' | iconv -f UTF-8 -t GBK)" "$(printf '男' | iconv -f UTF-8 -t GBK)" \
  "$(printf '汉' | iconv -f UTF-8 -t GBK)" "$(printf '北京市东城区' | iconv -f UTF-8 -t GBK)" >"$sim/idcard/card"
# A 2x2 24-bit photo.
printf 'BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x02\0\0\0\x02\0\0\0\x01\0\x18\0\0\0\0\0\x10\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xff\xff\xff\0\0\0\0\0\0\0\xff\xff\xff\0\0' \
  >"$sim/idcard/photo.bmp"

# The card printer "78600273" with a member card in its slot.
echo 78600273 >"$sim/visualcard/device"
printf '8000123' >"$sim/visualcard/card"

# The USB key, and the counter's settings for it in the user's own file.
key=0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b
printf 'product_id=1A2B3C4D\nuser_pin=00112233AABBCCDD\nserial=AB01020304050607\nhmac_key=%s\n' "$key" \
  >"$sim/usbkey/token"
(umask 077; printf '[UsbKey]\nProductId=1A2B3C4D\nUserPin=00112233AABBCCDD\n' >"$work/config/qelvanto/usbkey.ini")

out="$(QV_DEVICE_SIM="$sim" XDG_CONFIG_HOME="$work/config" "$QV_BIN/pagehost" "$QV_DEMO" - <<'PAGE'
on onreadidcardcompleted
on onreadcompleted
call ReadIdCardInfo
wait onreadidcardcompleted 10000
call ReadVisualCard
wait onreadcompleted 10000
call WaitForCardAndWriteCard "8000124"
call ReadVisualCard
wait onreadcompleted 10000
call VisualCardOut
get GetUsbKeySN
call GetHmacMd5Code "20260101"
PAGE
)"
echo "$out"
photo="$(base64 -w0 "$sim/idcard/photo.bmp")"
grep -qxF "event onreadidcardcompleted(\"{ CardId:'11010119800102001X',TrueName:'张三',Sex:'1',Nation:'汉',Birthday:'1980-01-02',Address:'北京市东城区',IdCard:'11010119800102001X',MemberPhoto:'$photo',}\")" <<<"$out"
grep -qx 'event onreadcompleted("8000123")' <<<"$out"
grep -qx 'event onreadcompleted("8000124")' <<<"$out"
[ "$(cat "$sim/visualcard/out")" = 8000124 ]   # written, then given back
grep -qx 'GetUsbKeySN = "ab01020304050607"' <<<"$out"
digest="$(printf 20260101 | openssl dgst -md5 -mac HMAC -macopt "hexkey:$key" | awk '{print $NF}')"
grep -qx "GetHmacMd5Code(\"20260101\") = \"$digest\"" <<<"$out"
