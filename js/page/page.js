// The page: hands the chosen file to its Worker and shows what comes back.
const $ = (id) => document.getElementById(id);
const worker = new Worker(new URL("./reader.js", import.meta.url), { type: "module" });

function megabytes(bytes) {
  return (bytes / 1e6).toFixed(1);
}

function showProgress(bytesRead, totalBytes, seconds) {
  const progress = $("progress");
  progress.max = Math.max(1, totalBytes);
  progress.value = bytesRead;
  if (totalBytes < 1e6) {
    $("speed").textContent = `${bytesRead} of ${totalBytes} bytes`;
    return;
  }
  const rate = seconds > 0 ? ` at ${megabytes(bytesRead / seconds)} MB/s` : "";
  $("speed").textContent = `${megabytes(bytesRead)} of ${megabytes(totalBytes)} MB${rate}`;
}

function cell(row, text) {
  const td = document.createElement("td");
  td.textContent = text;
  row.append(td);
}

function valueText(property) {
  if (property.value === null) return "";
  return String(property.value);
}

function showProperties(properties) {
  const body = $("properties").querySelector("tbody");
  body.replaceChildren();
  for (const property of properties) {
    const row = document.createElement("tr");
    cell(row, property.name);
    cell(row, property.type);
    cell(row, valueText(property));
    body.append(row);
  }
  $("properties-section").hidden = properties.length === 0;
}

function showSheet(sheet, button) {
  for (const other of $("tabs").children) other.setAttribute("aria-selected", String(other === button));
  const panel = $("sheet");
  panel.replaceChildren();
  const list = document.createElement("ol");
  list.className = "cells";
  for (const text of sheet.cells) {
    const item = document.createElement("li");
    item.textContent = text;
    list.append(item);
  }
  const count = document.createElement("p");
  count.className = "note";
  count.textContent =
    sheet.cellCount > sheet.cells.length
      ? `${sheet.cellCount} cells; the first ${sheet.cells.length} are shown.`
      : `${sheet.cellCount} cells.`;
  panel.append(count, list);
  const heading = document.createElement("h3");
  heading.textContent = "Headers and footers";
  const headers = document.createElement("ul");
  headers.className = "headers-footers";
  for (const text of sheet.headers_footers) {
    const item = document.createElement("li");
    item.textContent = text;
    headers.append(item);
  }
  if (sheet.headers_footers.length === 0) {
    const item = document.createElement("li");
    item.className = "note";
    item.textContent = "none";
    headers.append(item);
  }
  panel.append(heading, headers);
}

function showSheets(sheets) {
  const tabs = $("tabs");
  tabs.replaceChildren();
  sheets.forEach((sheet, index) => {
    const button = document.createElement("button");
    button.type = "button";
    button.role = "tab";
    button.textContent = sheet.name ?? `(cells before any sheet)`;
    button.addEventListener("click", () => showSheet(sheet, button));
    tabs.append(button);
    if (index === 0) showSheet(sheet, button);
  });
  if (sheets.length === 0) $("sheet").replaceChildren();
  $("sheets-section").hidden = sheets.length === 0;
}

function showFailure(error) {
  $("failure").hidden = !error;
  if (!error) return;
  $("failure-where").textContent = error.line ? `line ${error.line}, column ${error.column}` : error.kind;
  $("failure-reason").textContent = error.reason ?? error.kind;
  $("failure-message").textContent = error.message;
}

worker.onmessage = ({ data }) => {
  if (data.type === "progress") {
    showProgress(data.bytesRead, data.totalBytes, data.seconds);
    return;
  }
  document.body.dataset.state = "done";
  if (data.type === "error") {
    showFailure({ kind: "error", message: data.message });
    return;
  }
  const { record } = data;
  showProgress(data.bytes, data.bytes, data.seconds);
  document.body.dataset.megabytesPerSecond = (data.bytes / 1e6 / Math.max(data.seconds, 1e-6)).toFixed(1);
  showFailure(record.error);
  showProperties(record.properties);
  showSheets(record.sheets ?? []);
};

function readFile(file) {
  if (!file) return;
  document.body.dataset.state = "reading";
  $("status").hidden = false;
  $("file-name").textContent = file.name;
  showProgress(0, file.size, 0);
  showFailure(null);
  worker.postMessage(file);
}

$("file").addEventListener("change", (event) => readFile(event.target.files[0]));
const drop = $("drop");
drop.addEventListener("dragover", (event) => {
  event.preventDefault();
  drop.classList.add("over");
});
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", (event) => {
  event.preventDefault();
  drop.classList.remove("over");
  readFile(event.dataTransfer.files[0]);
});
