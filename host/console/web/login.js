// The login form: the token in a JSON body with the console's own header (so that no other
// site's form can post it), then to the page with the session cookie the answer set.
const form = document.getElementById("login");
const result = document.getElementById("login-result");

form.addEventListener("submit", async (event) => {
  event.preventDefault();
  const field = document.getElementById("token");
  result.textContent = "";
  result.className = "message";
  try {
    const response = await fetch("/login", {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Rukktx-Request": "1" },
      body: JSON.stringify({ token: field.value }),
      credentials: "same-origin",
    });
    if (response.ok) {
      field.value = "";
      location.replace("/");
      return;
    }
    const answer = await response.json().catch(() => null);
    result.textContent = answer && answer.error ? answer.error.reason : `HTTP ${response.status}`;
  } catch (error) {
    result.textContent = `the console did not answer: ${error.message}`;
  }
  result.className = "message error";
  field.select();
});
