# Shell helper of the bench scripts: the pages measured, each as a Quorvel
# page and as its PHP twin. Source it; it defines functions only.

# write_pages DIR: hello.zml/hello.php (a fixed text), fortunes.zml/
# fortunes.php (13 rows sorted by text and HTML-escaped in a loop; both give
# the same bytes) and static.txt (4 KiB).
write_pages() {
  local site=$1 row text fortunes
  mkdir -p "$site"
  # Rows of the Fortunes-like page: id and text; the texts need escaping.
  fortunes=(
    "1|Gardens grow where the water <goes>."
    "2|A bug fixed in haste is a \"feature\" at leisure."
    "3|Tea & biscuits solve most problems."
    "4|Never trust a comment older than its code."
    "5|<script>alert(\"escaped\")</script>"
    "6|Fast, correct, cheap: pick two & ship."
    "7|The map is not the territory."
    "8|Les caractères accentués restent intacts."
    "9|A quiet build is a happy build."
    "10|Measure twice, cut once; profile before optimising."
    "11|One connection at a time is still a connection."
    "12|日本語のテキストもそのまま。"
    "0|Additional fortune added at request time."
  )
  printf 'Hello, World!' > "$site/hello.zml"
  printf '<?php echo "Hello, World!";\n' > "$site/hello.php"
  head -c 4096 /dev/zero | tr '\0' 'x' > "$site/static.txt"

  {
    # Both pages sort the rows on each request, by their text's bytes. The
    # texts hold no apostrophe, which would end the quoted value.
    printf '<@ASSIGN NAME=rows SCOPE=request VALUE="<@ARRAY VALUE=%s RDELIM=\x27~\x27 CDELIM=\x27|\x27>">' \
      "'$(printf '%s\n' "${fortunes[@]}" | paste -sd '~')'"
    printf "<@SORT rows SCOPE=request COLS='2 ALPHA'>"
    printf '<@ASSIGN NAME=i VALUE=0 SCOPE=request>'
    printf '<!DOCTYPE html><html><head><title>Fortunes</title></head><body><table><tr><th>id</th><th>message</th></tr>'
    printf '<@FOR START=1 STOP=13><@++ NAME=i SCOPE=request>'
    printf '<tr><td><@VAR NAME="rows[<@VAR i SCOPE=request>,1]" SCOPE=request></td>'
    printf '<td><@VAR NAME="rows[<@VAR i SCOPE=request>,2]" SCOPE=request ENCODING=HTML></td></tr></@FOR>'
    printf '</table></body></html>'
  } > "$site/fortunes.zml"
  {
    printf '<?php\n$fortunes = [\n'
    for row in "${fortunes[@]}"; do
      [ "${row%%|*}" = 0 ] && continue
      text=${row#*|}
      printf "  [%s, '%s'],\n" "${row%%|*}" "$(printf '%s' "$text" | sed "s/'/\\\\'/g")"
    done
    printf '];\n$fortunes[] = [0, %s];\n' "'Additional fortune added at request time.'"
    cat <<'PHP'
usort($fortunes, fn($a, $b) => strcmp($a[1], $b[1]));
?><!DOCTYPE html><html><head><title>Fortunes</title></head><body><table><tr><th>id</th><th>message</th></tr><?php
foreach ($fortunes as [$id, $message]) {
  ?><tr><td><?= $id ?></td><td><?= htmlspecialchars($message, ENT_QUOTES, 'UTF-8') ?></td></tr><?php
}
PHP
    printf '?></table></body></html>'
  } > "$site/fortunes.php"
}
