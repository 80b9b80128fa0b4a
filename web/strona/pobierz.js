// Fetching the site's own files.

/**
 * The response for `adres`; one that is not a success is an error too.
 * @param {string} adres
 * @returns {Promise<Response>}
 */
export async function pobierz(adres) {
  const odpowiedz = await fetch(adres);
  if (!odpowiedz.ok) {
    throw new Error(`${adres}: ${odpowiedz.status} ${odpowiedz.statusText}`);
  }
  return odpowiedz;
}
