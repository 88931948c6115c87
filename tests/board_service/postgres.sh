# A PostgreSQL server of Debian's, started for the board's scripts in a
# folder of their own: Unix socket only, in that folder, trust for local
# connections; as root it runs as the postgres system user, since
# PostgreSQL refuses root. Source it, then:
#   start_postgres FOLDER   sets pg_url (or pg_problem, returning 1)
#   stop_postgres           stops it and removes its files
start_postgres() {
    pg_folder=$1
    pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
    [ -n "$pg_bin" ] && [ -x "$pg_bin/initdb" ] || { pg_problem="no PostgreSQL server (Debian's postgresql package)"; return 1; }
    pg_as_owner=()
    mkdir -p "$pg_folder"
    if [ "$(id -u)" = 0 ]; then
        id postgres >/dev/null 2>&1 || { pg_problem="as root PostgreSQL needs the postgres user"; return 1; }
        chown postgres: "$pg_folder"
        # The folder above is the caller's: the postgres user only passes through it.
        chmod o+x "$(dirname "$pg_folder")"
        pg_as_owner=(runuser -u postgres --)
    fi
    if ! "${pg_as_owner[@]}" "$pg_bin/initdb" -D "$pg_folder/data" -U postgres --auth=trust >"$pg_folder/initdb.log" 2>&1; then
        pg_problem="PostgreSQL's initdb failed: $(tail -1 "$pg_folder/initdb.log")"
        return 1
    fi
    if ! "${pg_as_owner[@]}" "$pg_bin/pg_ctl" -D "$pg_folder/data" -l "$pg_folder/server.log" -w -t 30 \
            -o "-c listen_addresses='' -k $pg_folder -c fsync=off ${PG_OPTIONS:-}" start >/dev/null 2>&1; then
        pg_problem="PostgreSQL did not start: $(tail -1 "$pg_folder/server.log")"
        return 1
    fi
    "$pg_bin/createdb" -h "$pg_folder" -U postgres boards || { pg_problem="createdb failed"; return 1; }
    pg_url="postgresql://postgres@/boards?host=$pg_folder"
}

stop_postgres() {
    [ -n "${pg_folder:-}" ] || return 0
    [ -d "$pg_folder/data" ] && "${pg_as_owner[@]}" "$pg_bin/pg_ctl" -D "$pg_folder/data" -m immediate stop >/dev/null 2>&1
    rm -rf "$pg_folder"
    pg_folder=""
}
