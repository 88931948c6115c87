// The board page's script: reads /v1/info and the boards through the
// service's API and draws them with text nodes only (nothing a player sent
// becomes markup). The filters live in the address, so a board can be linked.
"use strict";
(() => {
  const $ = (id) => document.getElementById(id);
  const PAGE = 50;
  let info = null;
  let offset = 0;

  const seconds = (frames) => frames / 25;
  const lapTime = (frames) => {
    const hundredths = Math.round(seconds(frames) * 100);
    const m = Math.floor(hundredths / 6000), s = Math.floor(hundredths / 100) % 60, h = hundredths % 100;
    return m + ":" + String(s).padStart(2, "0") + "." + String(h).padStart(2, "0");
  };
  const medalOf = (frames, medals) =>
    medals.gold && frames <= medals.gold ? "gold" : medals.silver && frames <= medals.silver ? "silver"
      : medals.bronze && frames <= medals.bronze ? "bronze" : "";
  const cell = (text, className) => {
    const td = document.createElement("td");
    td.textContent = text;
    if (className) td.className = className;
    return td;
  };

  function query() {
    const q = new URLSearchParams();
    q.set("circuit", $("circuit").value);
    q.set("laps", $("laps").value || "0");
    q.set("span", $("span").value);
    q.set("device", $("device").value);
    q.set("timed", $("timed").value);
    if ($("span").value === "week" && $("week").value) q.set("period", $("week").value);
    return q;
  }

  async function get(path) {
    const answer = await fetch(path, { headers: { Accept: "application/json" } });
    const body = await answer.json().catch(() => ({}));
    if (!answer.ok) throw new Error(body.message || "the board answered " + answer.status);
    return body;
  }

  function watchLink(lap) {
    const ghost = "/v1/laps/" + lap + "/ghost";
    const a = document.createElement("a");
    if (info && info.web_game) {
      a.href = "/play/?play=" + encodeURIComponent(ghost);
      a.textContent = "Watch";
    } else {
      a.href = ghost;
      a.textContent = "Recording";
    }
    return a;
  }

  function row(entry, medals, mine) {
    const tr = document.createElement("tr");
    if (mine) tr.className = "you";
    const medal = medalOf(entry.frames, medals);
    tr.append(cell(entry.rank, "rank"), cell(entry.name), cell(lapTime(entry.frames), "time"), cell(medal, medal),
              cell(new Date(entry.submitted_ms).toISOString().slice(0, 10)));
    const td = document.createElement("td");
    td.append(watchLink(entry.lap));
    tr.append(td);
    return tr;
  }

  async function show(more) {
    $("status").textContent = "";
    if (!more) offset = 0;
    const q = query();
    history.replaceState(null, "", "?" + q.toString() + ($("name").value ? "&name=" + encodeURIComponent($("name").value) : ""));
    q.set("limit", PAGE);
    q.set("offset", offset);
    try {
      const board = await get("/v1/boards?" + q.toString());
      const body = $("entries");
      if (!more) body.replaceChildren();
      const name = $("name").value.trim();
      for (const e of board.entries) body.append(row(e, board.medals, e.name === name));
      offset += board.entries.length;
      $("more").hidden = offset >= board.count;
      const span = board.board.span === "all" ? "all time" : board.board.span === "week"
        ? "the week from " + board.board.week_starts : "day " + board.board.period;
      $("summary").textContent = board.count + " players on circuit " + board.board.circuit + ", " +
        (board.board.laps === 0 ? "no laps typed" : board.board.laps + (board.board.laps === 1 ? " lap" : " laps")) +
        ", " + board.board.device + ", " + span + ", game " + board.board.version +
        (board.medals.gold ? "; gold " + lapTime(board.medals.gold) + ", silver " + lapTime(board.medals.silver) +
          ", bronze " + lapTime(board.medals.bronze) : "");
      if (!board.entries.length && !more) $("summary").textContent += ": nobody is on this board yet";
      await showPlayer(name);
    } catch (error) {
      $("status").textContent = "The board cannot be shown: " + error.message;
    }
  }

  async function showPlayer(name) {
    const you = $("you");
    you.replaceChildren();
    if (!name) return;
    const q = query();
    q.set("name", name);
    q.set("around", 3);
    const p = await get("/v1/boards/player?" + q.toString());
    const line = document.createElement("p");
    if (!p.entry) {
      line.textContent = name + " has no lap on this board.";
      you.append(line);
      return;
    }
    line.textContent = name + ": " + p.entry.rank + " of " + p.count + ", faster than " +
      Math.floor(p.percentile) + " % of the board" + (p.medal ? ", " + p.medal : "") + ".";
    const table = document.createElement("table");
    for (const e of p.around || []) table.append(row(e, p.medals, e.name === name));
    you.append(line, table);
  }

  async function start() {
    const given = new URLSearchParams(location.search);
    for (const id of ["circuit", "laps", "span", "device", "timed", "name"]) if (given.has(id)) $(id).value = given.get(id);
    if (given.has("period")) $("week").value = given.get("period");
    try {
      info = await get("/v1/info");
      const c = info.challenge;
      $("challenge").textContent = "This week's challenge (from " + c.week_starts + ", week " + info.week + "): circuit " +
        c.circuit + ", " + c.laps + (c.laps === 1 ? " lap" : " laps") + ".";
      if (!given.has("laps") && !given.has("circuit")) {
        $("circuit").value = c.circuit;
        $("laps").value = c.laps;
      }
    } catch (error) {
      $("status").textContent = "The board does not answer: " + error.message;
      return;
    }
    await show(false);
  }

  $("filters").addEventListener("submit", (event) => { event.preventDefault(); show(false); });
  $("more").addEventListener("click", () => show(true));
  start();
})();
