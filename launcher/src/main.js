// A placeholder launcher: renders its name into #root.
const root = document.getElementById('root');
const heading = document.createElement('h1');
heading.textContent = 'Halvorin';
root.append(heading);
