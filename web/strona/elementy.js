// The page's own elements, found by their ids.

/**
 * The page's element of that id and type.
 * @template {HTMLElement} T
 * @param {string} id
 * @param {new () => T} typ
 * @returns {T}
 */
export function element(id, typ) {
  const znaleziony = document.getElementById(id);
  if (!(znaleziony instanceof typ)) {
    throw new Error(`#${id}: no such ${typ.name}`);
  }
  return znaleziony;
}
